#pragma once

#include "link/Frames.h"
#include "link/TransferFrames.h"

#include <cstddef>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// How an upload attempt ends, as a value; UploadEndText words it.
enum class UploadResult {
    Ok,         // every block acknowledged: "Transfer OK!"
    Timeout1,   // a block's reply did not come in time: "Timeout1!"
    Timeout2,   // the first block after a clearing phase: "Timeout2!"
    CannotLoad, // the image or the size frame was refused, or the size frame unanswered: "Cannot load file!"
    Refused,    // a block was answered with code: ReplyText(code)
    Aborted,    // a step failed, or the image could not be read: "Aborted!"
};

struct UploadEnd
{
    UploadResult result = UploadResult::CannotLoad;
    std::int32_t code = 0; // Refused: the device's code
    bool operator==(const UploadEnd &) const = default;
};

// The texts the operator sees, the dialog's and the tools' alike.
std::string UploadEndText(const UploadEnd &end);

// What the update dialog and kelo-flash show when the image file is not there.
inline constexpr const char *NoFileText = "No File found!";

// The phase captions.
enum class UploadCaption { Clearing, BytesSent };
const char *UploadCaptionText(UploadCaption caption); // "Clearing memory:", "Bytes sent:"

// The firmware upload as a state machine without a link, timers or windows.
// It holds the attempt's state and makes its decisions; a driver owns the
// socket, the shared reply code, the timers and the display, and does what
// Next() says, one action at a time, feeding back what happens meanwhile.
//
// A driver's loop:
//
//     stepper.Prepare();
//     ... check the file and the link; load the image ...
//     stepper.Start(image, limits);
//     for (;;) {
//         const UploadStepper::Action a = stepper.Next();
//         try {
//             ... perform a; for an Await: read the reply code while
//             Waiting(code) holds, handling events or ticks, then Replied(code)
//         } catch (...) {
//             stepper.Failed();
//         }
//         if (a.kind == UploadStepper::Kind::Finished) break;
//     }
//
// The order of the actions is the protocol's, so a driver that performs each
// one as it comes cannot reorder the steps: the reply code is reset before
// every awaited write, UpdateStart goes out before the reset that precedes
// the size frame, and the last block is written a second time.
class UploadStepper
{
public:
    // Time limits of an attempt and the progress bar's full value.
    struct Limits
    {
        int replyTimeoutMs = 6000;
        int clearingTimeoutMs = 10000;
        int clearingTickMs = 500;
        float progressMaximum = 100.0f;
    };

    // The time limits that can end an attempt.
    enum class Limit {
        Reply,         // the watchdog on a reply: Limits::replyTimeoutMs
        Clearing,      // the watchdog on the clearing: Limits::clearingTimeoutMs
        ClearingCount, // the clearing ticker's count: ClearingTickLimit
    };

    static constexpr int PumpMs = 12;
    // The tick that finds the clearing count above this ends the attempt.
    static constexpr int ClearingTickLimit = 20;

    enum class Kind {
        // Write length bytes of *frame from offset 0 in one write on the link,
        // fetched anew. The frame stays valid until the next call of Next().
        Write,
        // Under the link lock, set the shared reply code to
        // Transfer::ReplyPending.
        ResetReply,
        // Start the watchdog with ms, for limit (restart it if it runs);
        // when it runs out, call WatchdogExpired().
        StartWatchdog,
        StopWatchdog,
        // Start the clearing ticker with ms; at each tick call ClearingTick()
        // and show the count it returns.
        StartTicker,
        StopTicker,
        // Start the event pump, every PumpMs: it keeps a waiting event loop
        // waking up. A driver without an event loop ignores it.
        StartPump,
        // Process pending UI events once. A driver without an event loop
        // ignores it.
        ProcessEvents,
        // Process pending UI events once, unless Waiting(reply code) still
        // holds: the next wait then handles them.
        ProcessEventsIfReplied,
        // Wait while Waiting(reply code) holds, then call Replied(code) with
        // the code read last. AwaitReply waits for the answer to the frame
        // just written; AwaitClearingEnd for the code that ends clearing.
        AwaitReply,
        AwaitClearingEnd,
        // Show caption's text as the phase caption.
        ShowCaption,
        // Show count in plain decimal: the 0 from which clearing counts.
        ShowClearingCount,
        // Show count, the image bytes put into blocks so far, and progress,
        // the share sent as a value between 0 and Limits::progressMaximum.
        ShowBytesSent,
        // Show progress alone (0 as the data phase begins).
        ShowProgress,
        // The attempt has ended with end: show text, its wording. Next()
        // repeats it.
        Finished,
    };

    struct Action
    {
        Kind kind = Kind::Finished;
        const TBytes *frame = nullptr; // Write
        std::size_t length = 0;        // Write
        int ms = 0;                    // StartWatchdog, StartTicker
        Limit limit = Limit::Reply;    // StartWatchdog
        std::int64_t count = 0;        // ShowClearingCount, ShowBytesSent
        float progress = 0.0f;         // ShowBytesSent, ShowProgress
        UploadCaption caption{};       // ShowCaption
        UploadEnd end{};               // Finished
        // ShowCaption, Finished: the wording of caption or end, a constant text.
        // Plain data, so the actions of every block are copied, not built.
        const char *text = "";
    };

    // Before the checks of an attempt: clears Transferring, TransferStep 1.
    void Prepare();
    // Begins the attempt on image, which must stay alive and unchanged until
    // Finished. An image that is empty or larger than Transfer::MaxImageSize
    // is refused before anything is written: Finished with "Cannot load file!".
    void Start(std::span<const std::uint8_t> image, const Limits &limits);
    void Start(std::span<const std::uint8_t> image); // with the default Limits

    // The next thing to do. Throws std::logic_error if an Await has not been
    // answered by Replied() or Failed().
    Action Next();

    // Whether a wait goes on with code as the shared reply code read last.
    bool Waiting(std::int32_t code) const;

    // Events a driver feeds in. They may come at any time, also from inside
    // a wait (a timer's handler); none of them throws.
    // The wait of the last Await has ended with code, the reply code read
    // last. Ignored when no Await is out.
    void Replied(std::int32_t code);
    // The watchdog ran out: the attempt ends at the next decision.
    void WatchdogExpired();
    // A clearing tick: counts on from the clearing count (or from shown, the
    // count the driver shows) and returns the count to show now. The tick
    // that finds the count above ClearingTickLimit ends the attempt.
    int ClearingTick();
    int ClearingTick(int shown);
    // A write or any other step the driver performed for the attempt failed
    // (or the image could not be read): the attempt ends with "Aborted!".
    void Failed();

    // Told when a time limit ends the attempt, from inside WatchdogExpired()
    // or ClearingTick(), with the limits the attempt runs with; may be empty.
    // It must not throw, as the events do not.
    std::function<void(Limit limit, const Limits &limits)> LimitExpired;

    // Set while the attempt runs; every wait and the block loop end once it
    // is clear. A plain flag, as the dialog's handlers and fixtures know it:
    // Start() sets it; Prepare(), Failed(), the events above and
    // the stepper's own decisions clear it.
    bool Transferring = false;

    // The rest of the attempt's state, for display and checks.
    // 1 while clearing may go on, 2 when the first block is due, then one
    // more for every block built: the source of the sequence byte.
    const std::int32_t &TransferStep() const { return m_transferStep; }
    // Image bytes put into blocks so far (1435 per block, also a short one).
    const std::int32_t &BytesSent() const { return m_bytesSent; }
    // What the attempt shows when its block loop ends, and its wording.
    const UploadEnd &Result() const { return m_result; }
    const std::string &ResultText() const { return m_resultText; }
    // The frame being written: the size frame, then each block.
    const TBytes &BlockBuffer() const { return m_blockBuffer; }
    // The count shown while the device clears its memory.
    int ClearingCount() const { return m_clearingCount; }

private:
    enum class Phase : int;
    enum class Wait : int;

    void Plan();
    void Evaluate(std::int64_t imageSize);
    void Push(Action action);
    void PushWrite(const TBytes &frame, std::size_t length);
    void PushCaption(UploadCaption caption);
    void SetResult(UploadEnd end);

    std::int32_t m_transferStep = 0;
    std::int32_t m_bytesSent = 0;
    UploadEnd m_result;
    std::string m_resultText; // UploadEndText(m_result)
    TBytes m_blockBuffer;
    int m_clearingCount = 0;

    Phase m_phase{};
    // The straight-line actions up to the next decision, taken in order.
    // Reused for every plan: a block's handful of actions allocates nothing.
    // The longest plan (the clearing's end and the first block) has nine.
    std::array<Action, 12> m_pending;
    std::size_t m_pendingCount = 0; // planned
    std::size_t m_pendingNext = 0;  // taken
    std::span<const std::uint8_t> m_image;
    Limits m_limits;
    TBytes m_command;             // UpdateStart
    std::int32_t m_code = 0;      // the reply code the next decision evaluates
    Wait m_wait{};                // what Waiting() asks about
    bool m_awaiting = false;      // an Await is out, Replied() is due
    bool m_failed = false;
    Limit m_watchdogLimit = Limit::Reply; // what the watchdog runs for
};
