-- Wireshark dissector for the KELO link: the panel (or kelo-flash) and the
-- device talk over one TCP connection to the device's port 55556.
--
-- The package installs it into Wireshark's global Lua plugin folder; from a
-- source tree:  tshark -X lua_script:packaging/kelo.lua -r capture.pcapng
-- On another port:  -d tcp.port==PORT,kelo  (or the preference kelo.port).
--
-- Panel to device: commands (13, command, value), the size frame of an upload
-- (9, size as 4 bytes least significant first) and data blocks (a sequence
-- byte with bit 7 set, then 1435 image bytes, the last block padded with
-- 0xFF). Device to panel: status frames (13, type, value) and transfer replies
-- (15, code, then 1434 bytes nobody reads).
--
-- Nothing in a data block says that it is one; only the upload running on the
-- connection does. So each connection is followed in frame order on the first
-- pass, and every call keeps the state it started from: a later dissection of
-- the same packet replays from there and shows the same.

local kelo = Proto("kelo", "KELO device link")

local DEVICE_PORT = 55556
local COMMAND_START, SIZE_START, REPLY_START = 13, 9, 15
local COMMAND_SIZE, STATUS_SIZE, SIZE_FRAME_SIZE = 3, 3, 5
local BLOCK_SIZE, BLOCK_PAYLOAD, REPLY_SIZE = 1436, 1435, 1436
local BLOCK_FLAG = 0x80
local REPLY_ACK, REPLY_CLEARING = 0, 90

local CMD_CONNECT_NOTICE, CMD_SET_POSITION, CMD_UPDATE_START = 18, 178, 179
local TYPE_CURRENT, TYPE_POSITION, TYPE_VERSION = 8, 9, 255

local commands = {
    [CMD_CONNECT_NOTICE] = "ConnectNotice", [CMD_SET_POSITION] = "SetPosition", [CMD_UPDATE_START] = "UpdateStart",
}
-- The value each command always carries; SetPosition's value is its point.
local usual_values = { [CMD_CONNECT_NOTICE] = 0, [CMD_UPDATE_START] = 1 }
local status_types = {
    [TYPE_CURRENT] = "CurrentReport", [TYPE_POSITION] = "PositionReport", [TYPE_VERSION] = "VersionReport",
}

-- The texts the panel shows when a reply ends an upload.
local panel_texts = {
    [1] = "Could not set new boot partition!",
    [2] = "NACK_TX_Queue",
    [3] = "NACK_TX_Memory",
    [4] = "Error on data sequence!",
    [5] = "NACK_RX_Time",
    [6] = "Error on data read / write!",
}
local function panel_text(code)
    return panel_texts[code] or "Unknown Exception!"
end

-- A reply's meaning, worded as in the panel's traffic log.
local function reply_text(code)
    if code == REPLY_ACK then return "accepted" end
    if code == REPLY_CLEARING then return "clearing memory" end
    return panel_text(code)
end

local f = {
    frame = ProtoField.string("kelo.frame", "Frame"),
    command = ProtoField.uint8("kelo.command", "Command", base.DEC, commands),
    type = ProtoField.uint8("kelo.type", "Status type", base.DEC, status_types),
    value = ProtoField.uint8("kelo.value", "Value", base.DEC),
    position = ProtoField.uint8("kelo.position", "Position", base.DEC),
    current = ProtoField.uint8("kelo.current", "Current (mA)", base.DEC),
    version = ProtoField.uint8("kelo.version", "Firmware version", base.DEC),
    size = ProtoField.uint32("kelo.size", "Image size (bytes)", base.DEC),
    blocks = ProtoField.uint32("kelo.blocks", "Blocks in the upload", base.DEC),
    seq = ProtoField.uint8("kelo.seq", "Sequence byte", base.HEX),
    block = ProtoField.uint32("kelo.block", "Block of the upload", base.DEC),
    repeated = ProtoField.bool("kelo.repeated", "The last block sent again"),
    image = ProtoField.bytes("kelo.image", "Image bytes"),
    padding = ProtoField.bytes("kelo.padding", "Padding"),
    reply = ProtoField.uint8("kelo.reply", "Reply code", base.DEC),
    reply_text = ProtoField.string("kelo.reply_text", "Reply text"),
    answers = ProtoField.string("kelo.answers", "Answers"),
    result = ProtoField.string("kelo.result", "Upload result"),
    unused = ProtoField.bytes("kelo.unused", "Unused reply bytes"),
    unplaced = ProtoField.bytes("kelo.unplaced", "Unplaced bytes"),
}
kelo.fields = { f.frame, f.command, f.type, f.value, f.position, f.current, f.version, f.size, f.blocks, f.seq,
    f.block, f.repeated, f.image, f.padding, f.reply, f.reply_text, f.answers, f.result, f.unused, f.unplaced }

local e = {
    unplaced = ProtoExpert.new("kelo.unplaced.expert", "Bytes that start no frame here",
        expert.group.MALFORMED, expert.severity.WARN),
    sequence = ProtoExpert.new("kelo.seq.unexpected", "Sequence byte out of order",
        expert.group.SEQUENCE, expert.severity.WARN),
    refused = ProtoExpert.new("kelo.reply.refused", "The device ended the upload",
        expert.group.RESPONSE_CODE, expert.severity.WARN),
    unawaited = ProtoExpert.new("kelo.reply.unawaited", "A reply that nothing awaits",
        expert.group.SEQUENCE, expert.severity.NOTE),
}
kelo.experts = { e.unplaced, e.sequence, e.refused, e.unawaited }

kelo.prefs.port = Pref.uint("Device TCP port", DEVICE_PORT, "The TCP port the device listens on")

-- Where an upload stands on a connection.
local IDLE, SIZE_DUE, BLOCKS, REPEAT_DUE = "idle", "size due", "blocks", "repeat due"

local conversations = {} -- per connection: the state after the frames seen so far
local starts = {}        -- per dissector call: the state it began with

function kelo.init()
    conversations = {}
    starts = {}
end

local function copy(t)
    local c = {}
    for k, v in pairs(t) do c[k] = v end
    return c
end

local function from_panel(pinfo)
    -- The port the TCP dissector chose this dissector for is the device's.
    local port = pinfo.match_uint
    if port ~= pinfo.src_port and port ~= pinfo.dst_port then port = kelo.prefs.port end
    return pinfo.dst_port == port
end

-- Both directions of a connection share one state. Named by its addresses
-- and ports (TCP's stream number is not at hand on a first pass without a
-- tree); a connection that reuses them begins with ConnectNotice, which
-- starts the state afresh.
local function conversation(pinfo, panel)
    local panel_end, device_end = tostring(pinfo.src) .. ":" .. pinfo.src_port, tostring(pinfo.dst) .. ":" .. pinfo.dst_port
    if not panel then panel_end, device_end = device_end, panel_end end
    local key = panel_end .. " " .. device_end
    local st = conversations[key]
    if not st then
        st = {}
        conversations[key] = st
    end
    return st
end

local function reset(st)
    st.phase, st.size, st.blocks, st.sent, st.awaiting, st.awaited_block = IDLE, 0, 0, 0, nil, 0
end

-- The frame that a byte starts, with its length, or nil.
local function panel_frame(b, st)
    if b == COMMAND_START then return "command", COMMAND_SIZE end -- commands may come at any time
    if st.phase == REPEAT_DUE then return "repeat", BLOCK_SIZE end
    if st.phase == BLOCKS then
        if b >= BLOCK_FLAG then return "block", BLOCK_SIZE end
        return nil
    end
    if b == SIZE_START then return "size", SIZE_FRAME_SIZE end
    return nil
end

local function device_frame(b)
    if b == COMMAND_START then return "status", STATUS_SIZE end
    if b == REPLY_START then return "reply", REPLY_SIZE end
    return nil
end

local function subtree(tree, range, text)
    return tree:add(kelo, range, "KELO " .. text)
end

local function dissect_command(tvb, off, st, tree)
    local range = tvb(off, COMMAND_SIZE)
    local code, value = tvb(off + 1, 1):uint(), tvb(off + 2, 1):uint()
    local name = commands[code]
    local text
    if not name then
        name, text = "UnknownCommand", "UnknownCommand " .. code .. " " .. value
    elseif usual_values[code] == value then
        text = name
    else
        text = name .. " " .. value
    end
    local t = subtree(tree, range, text)
    t:add(f.frame, range, name)
    t:add(f.command, tvb(off + 1, 1))
    t:add(code == CMD_SET_POSITION and f.position or f.value, tvb(off + 2, 1))
    if code == CMD_CONNECT_NOTICE then
        reset(st) -- a new link: nothing carries over
    elseif code == CMD_UPDATE_START then
        st.phase = SIZE_DUE
        st.awaiting = nil
    end
    return text
end

local function dissect_size(tvb, off, st, tree)
    local range = tvb(off, SIZE_FRAME_SIZE)
    local size = tvb(off + 1, 4):le_uint()
    local blocks = math.ceil(size / BLOCK_PAYLOAD)
    local text = "SizeFrame " .. size
    local t = subtree(tree, range, text .. " (" .. blocks .. " blocks)")
    t:add(f.frame, range, "SizeFrame")
    t:add_le(f.size, tvb(off + 1, 4))
    t:add(f.blocks, blocks):set_generated()
    st.size, st.blocks, st.sent = size, blocks, 0
    st.phase = blocks == 0 and REPEAT_DUE or BLOCKS
    st.awaiting, st.awaited_block = "SizeFrame", 0
    return text
end

-- A data block; the repetition of the last one closes the upload unanswered.
local function dissect_block(tvb, off, st, tree, repeated)
    local range = tvb(off, BLOCK_SIZE)
    local seq = tvb(off, 1):uint()
    local k = st.sent
    if not repeated then
        k = k + 1
        st.sent = k
    end
    local text = string.format("DataBlock 0x%02X, block %d of %d", seq, k, st.blocks)
    if repeated then text = text .. " again" end
    local t = subtree(tree, range, text)
    t:add(f.frame, range, "DataBlock")
    local seq_item = t:add(f.seq, tvb(off, 1))
    t:add(f.block, k):set_generated()
    t:add(f.repeated, repeated):set_generated()
    local image = 0 -- the image bytes in it; the rest is padding
    if k >= 1 then image = math.max(0, math.min(BLOCK_PAYLOAD, st.size - (k - 1) * BLOCK_PAYLOAD)) end
    if image > 0 then t:add(f.image, tvb(off + 1, image)) end
    if image < BLOCK_PAYLOAD then t:add(f.padding, tvb(off + 1 + image, BLOCK_PAYLOAD - image)) end
    if not repeated and seq ~= BLOCK_FLAG + (k + 1) % 128 then
        seq_item:add_proto_expert_info(e.sequence,
            string.format("block %d should carry 0x%02X", k, BLOCK_FLAG + (k + 1) % 128))
    end
    if repeated then
        st.phase, st.awaiting = IDLE, nil
    else
        st.awaiting, st.awaited_block = "block " .. k, k
        if k >= st.blocks then st.phase = REPEAT_DUE end
    end
    return text
end

local function dissect_status(tvb, off, tree)
    local range = tvb(off, STATUS_SIZE)
    local type = tvb(off + 1, 1):uint()
    local name = status_types[type] or "StatusFrame"
    local value = tvb(off + 2, 1)
    local text = name .. " " .. value:uint()
    if not status_types[type] then text = name .. " " .. type .. " " .. value:uint() end
    local t = subtree(tree, range, text)
    t:add(f.frame, range, name)
    t:add(f.type, tvb(off + 1, 1))
    if type == TYPE_CURRENT then
        t:add(f.current, value)
    elseif type == TYPE_POSITION then
        t:add(f.position, value)
    elseif type == TYPE_VERSION then
        t:add(f.version, value)
    else
        t:add(f.value, value)
    end
    return text
end

-- What a reply does to the upload it answers, and the result it gives.
local function apply_reply(code, st)
    local awaited = st.awaiting
    local result
    if awaited == "SizeFrame" or awaited == "end of clearing" then
        if code == REPLY_CLEARING then
            st.awaiting = "end of clearing"
            return awaited, nil
        end
        if code ~= REPLY_ACK then
            result = awaited == "SizeFrame" and "Cannot load file!" or panel_text(code)
        end
    elseif awaited then
        if code == REPLY_ACK then
            if st.awaited_block >= st.blocks then result = "Transfer OK!" end
        else
            result = panel_text(code)
        end
    end
    st.awaiting = nil
    if result and result ~= "Transfer OK!" then st.phase = IDLE end
    return awaited, result
end

local function dissect_reply(tvb, off, st, tree)
    local range = tvb(off, REPLY_SIZE)
    local code = tvb(off + 1, 1):uint()
    local awaited, result = apply_reply(code, st)
    local text = "TransferReply " .. code .. " (" .. reply_text(code) .. ")"
    local info = text
    if awaited then info = text .. " to " .. awaited end
    local t = subtree(tree, range, info)
    t:add(f.frame, range, "TransferReply")
    local code_item = t:add(f.reply, tvb(off + 1, 1))
    t:add(f.reply_text, tvb(off + 1, 1), reply_text(code))
    if awaited then
        t:add(f.answers, awaited):set_generated()
    else
        code_item:add_proto_expert_info(e.unawaited)
    end
    if result then
        t:add(f.result, result):set_generated()
        if result ~= "Transfer OK!" then code_item:add_proto_expert_info(e.refused, "Upload ended: " .. result) end
    end
    t:add(f.unused, tvb(off + 2, REPLY_SIZE - 2))
    return info
end

local function dissect_unplaced(tvb, off, count, tree)
    local range = tvb(off, count)
    local text = "Unplaced " .. count .. (count == 1 and " byte" or " bytes")
    local t = subtree(tree, range, text)
    t:add(f.frame, range, "Unplaced")
    t:add(f.unplaced, range):add_proto_expert_info(e.unplaced)
    return text
end

function kelo.dissector(tvb, pinfo, tree)
    local len = tvb:len()
    if len == 0 then return 0 end
    pinfo.cols.protocol = "KELO"

    local panel = from_panel(pinfo)
    -- A call is named by its packet and where its buffer lies in the packet
    -- (0: bytes reassembled from several segments); TCP makes at most one
    -- call of each kind per packet. The packet is named by its time,
    -- direction and first bytes, not its number: tshark -2 -R numbers the
    -- second pass anew.
    local key = string.format("%.6f %s %d %d %s", pinfo.abs_ts, panel and ">" or "<", tvb:offset(), len,
        tvb(0, math.min(len, 8)):bytes():tohex())
    local st
    if starts[key] then
        st = copy(starts[key])
    else
        st = conversation(pinfo, panel)
        if not st.phase then reset(st) end
        starts[key] = copy(st)
    end

    local function starts_frame(b)
        if panel then return panel_frame(b, st) end
        return device_frame(b)
    end

    local texts = {}
    local off = 0
    while off < len do
        local kind, size = starts_frame(tvb(off, 1):uint())
        if not kind then
            local stop = off + 1
            while stop < len and not starts_frame(tvb(stop, 1):uint()) do stop = stop + 1 end
            texts[#texts + 1] = dissect_unplaced(tvb, off, stop - off, tree)
            off = stop
        elseif len - off < size then
            -- The rest of this frame comes in later segments.
            pinfo.desegment_offset = off
            pinfo.desegment_len = size - (len - off)
            break
        else
            local text
            if kind == "command" then
                text = dissect_command(tvb, off, st, tree)
            elseif kind == "size" then
                text = dissect_size(tvb, off, st, tree)
            elseif kind == "block" or kind == "repeat" then
                text = dissect_block(tvb, off, st, tree, kind == "repeat")
            elseif kind == "status" then
                text = dissect_status(tvb, off, tree)
            else
                text = dissect_reply(tvb, off, st, tree)
            end
            texts[#texts + 1] = text
            off = off + size
        end
    end
    if #texts > 0 then
        -- A segment may hold the end of one reassembled frame and then whole
        -- frames: two calls, each adding to what the first one wrote.
        if pinfo.private.kelo_info then
            pinfo.cols.info:append(", " .. table.concat(texts, ", "))
        else
            pinfo.cols.info:set(table.concat(texts, ", "))
        end
        pinfo.private.kelo_info = "1"
    end
    return len
end

-- After the dissector exists: a table takes only a protocol that has one.
local registered_port
local function register_port()
    local tcp = DissectorTable.get("tcp.port")
    if registered_port then tcp:remove(registered_port, kelo) end
    registered_port = kelo.prefs.port
    tcp:add(registered_port, kelo)
end
register_port()

function kelo.prefs_changed()
    if registered_port ~= kelo.prefs.port then register_port() end
end
