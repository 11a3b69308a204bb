#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

// An entry that is no regular file, made at a path where a program expects
// an image: the kinds that block in open() or never end when read as one.
// Whatever it holds open lives as long as the object.
class OddFile
{
public:
    enum Kind {
        ZeroLink,  // a symlink to /dev/zero: a device that never ends
        Fifo,      // a FIFO nobody writes to: open() for reading would block
        FedFifo,   // a FIFO with a writer that has written bytes
        Folder,
        Socket,    // a listening Unix socket
    };

    OddFile(const std::string &path, Kind kind)
    {
        switch (kind) {
        case ZeroLink:
            m_ok = ::symlink("/dev/zero", path.c_str()) == 0;
            break;
        case Fifo:
            m_ok = ::mkfifo(path.c_str(), 0600) == 0;
            break;
        case FedFifo:
            // Read and write at once: a writer that never blocks, and the
            // FIFO's reader side is held open so the bytes stay buffered.
            m_ok = ::mkfifo(path.c_str(), 0600) == 0 &&
                   (m_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) >= 0 &&
                   ::write(m_fd, "yyyyyyyy\n", 9) == 9;
            break;
        case Folder:
            m_ok = ::mkdir(path.c_str(), 0700) == 0;
            break;
        case Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (path.size() >= sizeof address.sun_path)
                return;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            m_ok = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
                   ::listen(m_fd, 1) == 0;
            break;
        }
        }
    }
    ~OddFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OddFile(const OddFile &) = delete;
    OddFile &operator=(const OddFile &) = delete;

    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};
