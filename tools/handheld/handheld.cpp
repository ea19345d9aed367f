/*
 * Plays the handheld's side of the protocol over one TCP socket: Connect, then Authorize (or
 * StaySilent), then any number of Download, Upload or commands, then End and Close. Every read
 * goes through ReadAllBytes, which serves bytes from inBuffer between inStart and inEnd before it
 * receives again. Every send goes through SendAllBytes, which sets answerDue so that the next
 * receive waits first. Failures end in Fail, which stores error, prints it through the caller's
 * callback and returns false. A transfer that breaks off reports acknowledgedBytes and
 * unacknowledgedBytes through BrokenOff, and the HandheldFaults settings bend the transfer loops
 * on purpose for tests.
 */
#include "handheld.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "last_error.h"
#include "exchange/crc32.h"
#include "protocol/device_code.h"
#include "protocol/frames.h"
#include "protocol/rdwr.h"

namespace {
typedef std::chrono::steady_clock Clock;

// Elapsed seconds as a double, on the steady clock so that wall-clock changes do not skew transfer
// times.
double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A missing file and a failed ftell (-1) both give 0, so a resume without a local copy starts at
// position 0.
std::uint64_t FileSizeOf(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fclose(f);
    return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// Empty text when the whole file is in `out`, else why not. The protocol counts in 32 bits, so a
// file of 4 GiB or more cannot be sent at all.
std::string ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "cannot read " + path;
    std::fseek(f, 0, SEEK_END);
    long end = std::ftell(f);
    std::rewind(f);
    std::uint64_t size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
    std::string why;
    // 0xFFFFFFFF is the largest size the 32-bit size field of the 212 request can hold.
    if (size > 0xFFFFFFFFull) {
        why = path + " is larger than the 4 GiB an upload can announce";
    } else {
        try {
            out.resize(static_cast<std::size_t>(size));
            // After exactly size bytes the next fgetc must hit EOF. If the file grew after ftell,
            // a byte is left over and the read counts as failed, so the size and CRC announced
            // match the bytes sent.
            if (std::fread(out.data(), 1, out.size(), f) != out.size() || std::fgetc(f) != EOF || std::ferror(f))
                why = "cannot read " + path;
        } catch (const std::bad_alloc&) {
            why = "not enough memory to hold " + path;
        }
    }
    std::fclose(f);
    return why;
}

// The system's text of the socket call that failed last (errno, or the Winsock error).
std::string SystemErrorText() {
    char text[512];
    LastErrorText(text, sizeof text);
    // The platform's text is preferred, and only when it is empty does the numeric NetLastError
    // code stand in.
    if (text[0]) return text;
    return "socket error " + std::to_string(NetLastError());
}

std::string FailureText(ResultCode status) {
    // Only SocketError consults the system's error; codes such as a timeout get ResultText's
    // wording.
    return status == SocketError ? SystemErrorText() : ResultText(status);
}

// Numbers of an announcement, printed by the service as signed decimals.
std::vector<long long> AnnouncedNumbers(const std::string& text) {
    std::vector<long long> out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        long long v = std::strtoll(p, &end, 10);
        // Parsing stops at the first field that is not a number, or after a number not followed by
        // a comma. For example, "0,1500,0,0,-1" gives {0,1500,0,0,-1}, "5,x" gives {5}, and ""
        // gives {}.
        if (end == p) break;
        out.push_back(v);
        p = end;
        if (*p != ',') break;
        ++p;
    }
    return out;
}
}  // namespace

std::uint32_t HandheldFileCrc(const std::string& path) { return FileCrc32(path); }

Handheld::Handheld(std::function<void(const std::string&)> p) : print(std::move(p)) {}

Handheld::~Handheld() { Close(); }

void Handheld::Print(const std::string& line) {
    if (print) print(line);
}

// Always false, so callers can write "return Fail(...)".
bool Handheld::Fail(const std::string& why) {
    error = why;
    Print("error: " + why);
    return false;
}

// What a resumption must not send again, and what it will: for the benchmarks' accounting.
bool Handheld::BrokenOff(std::uint32_t position) {
    char line[160];
    std::snprintf(line, sizeof line, "broken off: %lu bytes acknowledged from position %lu, %lu unacknowledged",
                  static_cast<unsigned long>(acknowledgedBytes), static_cast<unsigned long>(position),
                  static_cast<unsigned long>(unacknowledgedBytes));
    Print(line);
    // False, like Fail, so Download and Upload return it directly; error is left unchanged.
    return false;
}

// The buffered unread bytes belonged to this connection, so they are dropped with it.
void Handheld::Close() {
    if (socket) {
        NetClose(socket);
        socket = 0;
    }
    inStart = inEnd = 0;
}

bool Handheld::Connect(const std::string& host, std::uint16_t port) {
    std::uint32_t ip = 0;
    if (!NetParseAddress(host.c_str(), &ip)) return Fail("bad address " + host);
    socket = NetTcpSocket();
    if (!socket) return Fail("no socket");
    std::uint32_t local = 0;
    // A source address is bound only when one is set, with port 0 so the system picks the local
    // port.
    if (!source.empty() && (!NetParseAddress(source.c_str(), &local) || !NetBind(socket, local, 0))) {
        Close();
        return Fail("cannot connect from " + source);
    }
    if (!NetConnect(socket, ip, port)) {
        std::string why = SystemErrorText();  // before Close can change it
        Close();
        return Fail("cannot connect to " + host + ":" + std::to_string(port) + ": " + why);
    }
    // Status frames are small, so Nagle's delay is switched off to send each one at once.
    NetSetNoDelay(socket, true);
    if (!NetSetNonBlocking(socket, true)) return Fail("cannot switch the socket to non-blocking mode");
    return true;
}

bool Handheld::SendAllBytes(const void* data, std::size_t length) {
    ResultCode status = Ok;
    SendAll(data, length, status, socket, timeoutSec, nullptr, false);
    // Set even after a failed send, so the next ReadAllBytes waits for data before its first
    // receive.
    answerDue = true;
    if (status != Ok) return Fail("send failed: " + FailureText(status));
    return true;
}

bool Handheld::ReadAllBytes(void* data, std::size_t length) {
    // Buffered, so that a status message costs one recv rather than one per byte.
    std::uint8_t* out = static_cast<std::uint8_t*>(data);
    // Counts only this call's bytes, and keeps them when the call fails partway; Download copies
    // it into unacknowledgedBytes.
    readDone = 0;
    // One deadline covers the whole call, not each receive: with timeoutSec 30, three partial
    // receives share those 30 seconds.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSec);
    while (length > 0) {
        if (inStart < inEnd) {
            std::size_t n = inEnd - inStart < length ? inEnd - inStart : length;
            std::memcpy(out, inBuffer.data() + inStart, n);
            inStart += n;
            readDone += n;
            out += n;
            length -= n;
            continue;
        }
        long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - Clock::now()).count());
        if (left <= 0) return Fail("read failed: Timeout");
        ResultCode status = Ok;
        // The buffer is empty here (inStart == inEnd), so refilling it from the start loses
        // nothing.
        inBuffer.resize(64 * 1024);
        // Right after a send the answer is still to come: wait first rather than try in vain.
        std::size_t n = ReceiveOnce(inBuffer.data(), inBuffer.size(), left, status, socket, nullptr, !answerDue);
        answerDue = false;
        inStart = 0;
        // On a failed receive the buffer is marked empty, so no stale bytes are served later.
        inEnd = status == Ok ? n : 0;
        if (status != Ok) return Fail("read failed: " + FailureText(status));
        // A receive that succeeds but returns 0 bytes is the service's orderly close.
        if (n == 0) return Fail("connection closed by the service");
    }
    return true;
}

bool Handheld::SendStatusMessage(int code, const std::string& text) {
    std::string frame = FormatStatus(code, text.c_str());
    return SendAllBytes(frame.data(), frame.size());
}

// A status frame as read here is four characters of signed code, a space, then text up to a NUL.
// "+100 " gives code 100 through atoi, and "-150 " gives -150.
bool Handheld::ReadStatus(int& code, std::string& text) {
    char head[5];
    if (!ReadAllBytes(head, 5)) return false;
    if (head[4] != ' ') return Fail("malformed status message from the service");
    char digits[5];
    std::memcpy(digits, head, 4);
    digits[4] = '\0';
    code = std::atoi(digits);
    text.clear();
    for (;;) {
        char c;
        if (!ReadAllBytes(&c, 1)) return false;
        if (c == '\0') break;
        text.push_back(c);
        // The cap keeps a stream that never sends the NUL from growing text without bound.
        if (text.size() > 65536) return Fail("status text without end");
    }
    lastCode = code;
    lastText = text;
    char line[32];
    // The code is printed back in its wire form, sign and three digits: -150 becomes "-150 ".
    std::snprintf(line, sizeof line, "%c%03d ", code < 0 ? '-' : '+', code < 0 ? -code : code);
    Print("recv " + std::string(line) + text);
    return true;
}

// The sequence is a +100 greeting, then the device code, then +110 for acceptance, then exactly
// one announcement. On a refusal, lastCode and lastText hold the reply because ReadStatus stored
// them.
bool Handheld::Authorize(const std::string& deviceId, bool binary, int version) {
    int code = 0;
    std::string text;
    if (!ReadStatus(code, text)) return false;
    if (code != 100) return Fail("expected +100, got " + std::to_string(code));
    std::uint8_t bytes[kDeviceCodeSize];
    // Text identifiers are copied over a space-filled buffer, at most 36 bytes, so a shorter one
    // is space-padded.
    std::memset(bytes, ' ', sizeof bytes);
    if (binary) {
        if (!EncodeBinaryDeviceCode(deviceId.c_str(), static_cast<std::uint8_t>(version), bytes))
            return Fail("a binary device code needs a GUID: " + deviceId);
    } else {
        std::memcpy(bytes, deviceId.data(), deviceId.size() < 36 ? deviceId.size() : 36);
    }
    if (!SendAllBytes(bytes, sizeof bytes)) return false;
    if (!ReadStatus(code, text)) return false;
    if (code != 110) return Fail("refused: " + std::to_string(code) + " " + text);
    if (!ReadStatus(code, text)) return false;
    announcement = Announcement();
    announcement.code = code;
    announcement.text = text;
    std::string numbers = text;
    // 240 and 250 start with the 16-character time "dd.mm.yyyy hh:mm"; the numbers begin after the
    // separator at index 16.
    if (code == 240 || code == 250) {
        announcement.time = text.substr(0, 16);
        numbers = text.size() > 17 ? text.substr(17) : "";
    }
    std::vector<long long> n = AnnouncedNumbers(numbers);
    // Padding to five entries makes absent fields read as 0 instead of indexing past the end.
    n.resize(5, 0);
    // The service prints these numbers as signed decimals, so the cast to 32 bits wraps them: a
    // CRC printed as -1 becomes 4294967295. For 210/240, fields 1, 2 and 4 are taken; for 220/250,
    // fields 0 and 2.
    if (code == 210 || code == 240) {
        announcement.hasData = true;
        announcement.dataSize = static_cast<std::uint32_t>(n[1]);
        announcement.partialSize = static_cast<std::uint32_t>(n[2]);
        announcement.partialCrc = static_cast<std::uint32_t>(n[4]);
    } else if (code == 220 || code == 250) {
        announcement.partialSize = static_cast<std::uint32_t>(n[0]);
        announcement.partialCrc = static_cast<std::uint32_t>(n[2]);
    } else {
        // Any other code fails Authorize even though the announcement was read and stored.
        return Fail("unexpected announcement " + std::to_string(code));
    }
    return true;
}

bool Handheld::StaySilent() {
    int code = 0;
    std::string text;
    if (!ReadStatus(code, text)) return false;
    if (code != 100) return Fail("expected +100, got " + std::to_string(code));
    Print("staying silent");
    int saved = timeoutSec;
    timeoutSec = saved + 60;  // the service's own deadline comes first
    bool got = ReadStatus(code, text);
    // Restored so that later reads use the configured deadline again.
    timeoutSec = saved;
    return got;
}

bool Handheld::SendCommand(int code, const std::string& text) { return SendStatusMessage(code, text); }

bool Handheld::SendRaw(const std::string& bytes) { return SendAllBytes(bytes.data(), bytes.size()); }

bool Handheld::End() { return SendStatusMessage(1, "Bye"); }

// Buffered bytes mean the peer has sent more data, so the answer is false at once. Otherwise a
// single receive waits up to waitSec: an orderly close or a socket error gives true, while a byte
// or a timeout gives false.
bool Handheld::PeerClosed(int waitSec) {
    if (inStart < inEnd) return false;
    char c;
    ResultCode status = Ok;
    std::size_t n = ReceiveOnce(&c, 1, waitSec * 1000L, status, socket);
    return status != Ok ? status == SocketError : n == 0;
}

bool Handheld::Download(const std::string& localPath, std::uint32_t blockSize, bool resume,
                        std::uint32_t crcOfWhole) {
    // Resuming starts from the local copy's size; a missing copy gives 0.
    std::uint32_t position = resume ? static_cast<std::uint32_t>(FileSizeOf(localPath)) : 0;
    char request[96];
    // The request is "position,0,crc,blockSize". A resume with a 5000-byte local copy, sidecar CRC
    // 123 and 2048-byte blocks sends "5000,0,123,2048"; without resume, both position and CRC are
    // 0.
    std::snprintf(request, sizeof request, "%lu,0,%lu,%lu", static_cast<unsigned long>(position),
                  static_cast<unsigned long>(resume ? crcOfWhole : 0), static_cast<unsigned long>(blockSize));
    if (!SendStatusMessage(211, request)) return false;
    int code = 0;
    std::string text;
    if (!ReadStatus(code, text)) return false;
    if (code != 214) return Fail("expected +214, got " + std::to_string(code));
    std::vector<long long> n = AnnouncedNumbers(text);
    n.resize(4, 0);
    downloadPosition = static_cast<std::uint32_t>(n[0]);
    downloadSize = static_cast<std::uint32_t>(n[1]);
    downloadCrc = static_cast<std::uint32_t>(n[2]);
    // The service answers position 0 when the partial copy is of another file.
    FILE* f = std::fopen(localPath.c_str(), downloadPosition != 0 && downloadPosition == position ? "r+b" : "wb");
    if (!f) return Fail("cannot write " + localPath);
    // "r+b" keeps the local bytes only when the service agreed to continue at our position. For
    // example, with a 5000-byte copy and an answer of 5000, writing goes on at byte 5000; an
    // answer of 0 rewrites the file from the start.
    if (downloadPosition) std::fseek(f, static_cast<long>(downloadPosition), SEEK_SET);

    blockNumbers.clear();
    acknowledgedBytes = unacknowledgedBytes = 0;
    Clock::time_point start = Clock::now();
    bool rejected = false, ok = false;
    // Data blocks are numbered from 1; number 0 is reserved for the closing empty block.
    std::uint32_t expected = 1;
    std::vector<std::uint8_t> data;
    for (;;) {
        char header[kBlockHeaderSize];
        if (!ReadAllBytes(header, sizeof header)) break;
        std::uint32_t number = 0, length = 0, crc = 0;
        if (!ParseBlockHeader(header, number, length, crc)) {
            Fail("malformed block header");
            break;
        }
        // The length is checked before resize, so a bad header cannot force a huge allocation.
        if (length > kMaxBlockLength) {
            Fail("block too long");
            break;
        }
        data.resize(length);
        if (length && !ReadAllBytes(data.data(), length)) {
            // The bytes of the block that arrived only partly are recorded as unacknowledged.
            unacknowledgedBytes = static_cast<std::uint32_t>(readDone);
            break;
        }
        bool corrupt = Crc32(data.data(), length) != crc;
        // The rejected flag makes the injected rejection happen once, so the retransmitted copy of
        // that block is then accepted.
        if (!corrupt && !rejected && faults.corruptBlock != 0 &&
            number == static_cast<std::uint32_t>(faults.corruptBlock)) {
            rejected = true;  // pretend it was damaged on the way
            corrupt = true;
        }
        if (corrupt) {
            // -150 asks for the same block again; expected is unchanged, so the loop reads the
            // retransmission under the same number.
            if (!SendStatusMessage(-150, "CRC error! Retransmit block!")) break;
            continue;
        }
        if (number != 0 && number != expected) {
            Fail("block " + std::to_string(number) + " out of sequence, expected " + std::to_string(expected));
            break;
        }
        blockNumbers.push_back(number);
        // An empty block with CRC 0 ends the transfer: it is acknowledged with 150, and only then
        // does ok become true.
        if (length == 0 && crc == 0) {
            ok = SendStatusMessage(150, "OK");
            break;
        }
        if (std::fwrite(data.data(), 1, length, f) != length) {
            Fail("cannot write " + localPath);
            break;
        }
        acknowledgedBytes += length;  // held now, so a resumption starts after it
        ++expected;
        if (!SendStatusMessage(150, "OK")) break;
        // The file is closed before the socket, so the bytes acknowledged so far are on disk for a
        // later resumption.
        if (faults.closeAfterBlocks && static_cast<int>(blockNumbers.size()) >= faults.closeAfterBlocks) {
            std::fclose(f);
            f = nullptr;
            Print("closing after " + std::to_string(blockNumbers.size()) + " blocks");
            Close();
            return Fail("connection closed on purpose");
        }
    }
    seconds = Since(start);
    if (f) std::fclose(f);
    if (!ok) return BrokenOff(downloadPosition);
    // The CRC is taken over the whole local file, the resumed prefix included, and compared with
    // the CRC from the 214 answer.
    std::uint32_t got = HandheldFileCrc(localPath);
    char line[160];
    std::snprintf(line, sizeof line, "downloaded %lu bytes from position %lu, crc %lu, %u blocks",
                  static_cast<unsigned long>(FileSizeOf(localPath)), static_cast<unsigned long>(downloadPosition),
                  static_cast<unsigned long>(got), static_cast<unsigned>(blockNumbers.size()));
    Print(line);
    if (got != downloadCrc) return Fail("whole-file CRC does not match the service's");
    return true;
}

bool Handheld::Upload(const std::string& localPath, const std::string& name, bool named,
                      std::uint32_t blockSize, bool resume) {
    // The whole file is read before the transfer, as the benchmarks' ceilings hold their data in
    // memory: a block then costs one copy into its frame, and the file is read once for its CRC
    // and its blocks.
    std::vector<std::uint8_t> content;
    std::string unreadable = ReadWholeFile(localPath, content);
    if (!unreadable.empty()) return Fail(unreadable);
    // The value fits in 32 bits because ReadWholeFile refuses anything larger.
    std::uint32_t size = static_cast<std::uint32_t>(content.size());
    std::uint32_t crc = Crc32(content.data(), content.size());
    if (faults.wrongFileCrc) crc ^= 0x1234567u;
    std::uint32_t position = 0;
    // Resuming needs the announced CRC to equal this file's CRC and the partial to be no longer
    // than the file. An announced 4096 bytes with a matching CRC and a 10000-byte file gives
    // position 4096, and 5904 bytes follow.
    if (resume && announcement.partialSize > 0 && announcement.partialCrc == crc &&
        announcement.partialSize <= size)
        position = announcement.partialSize;
    if (blockSize == 0) blockSize = 2048;
    char request[400];
    // The request is "position,size,crc,named,name"; To1C.zip goes as "0,10000,<crc>,0," with an
    // empty name.
    std::snprintf(request, sizeof request, "%lu,%lu,%lu,%d,%s", static_cast<unsigned long>(position),
                  static_cast<unsigned long>(size), static_cast<unsigned long>(crc), named ? 1 : 0,
                  name.c_str());
    if (!SendStatusMessage(212, request)) return false;
    std::size_t offset = position;
    blockNumbers.clear();
    acknowledgedBytes = unacknowledgedBytes = 0;
    Clock::time_point start = Clock::now();
    // The frame: the header, then the block read straight in behind it.
    std::vector<std::uint8_t> frame(kBlockHeaderSize + blockSize);
    std::uint8_t* data = frame.data() + kBlockHeaderSize;
    std::uint32_t number = 1;
    bool corrupted = false, ok = false;
    for (;;) {
        // The last pass has n == 0 and sends the closing empty block: 5000 bytes in 2048-byte
        // blocks go as 2048, 2048, 904, then 0.
        std::size_t n = content.size() - offset < blockSize ? content.size() - offset : blockSize;
        std::memcpy(data, content.data() + offset, n);
        offset += n;
        std::uint32_t thisNumber = number++;
        // The skip consumes a number, so with skipBlock 2 the service sees blocks 1, 3, 4.
        if (faults.skipBlock && thisNumber == static_cast<std::uint32_t>(faults.skipBlock)) thisNumber = number++;
        std::uint32_t length = static_cast<std::uint32_t>(n);
        std::uint32_t crcOfBlock = Crc32(data, n);
        // The closing block is always numbered 0, whatever the counter has reached.
        if (n == 0) thisNumber = 0;
        if (faults.blockDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(faults.blockDelayMs));
        Clock::time_point sentAt = Clock::now();
        // The same frame is resent until it is acknowledged: -150 repeats the loop, and anything
        // else leaves it.
        for (;;) {
            char header[31];
            // hugeBlock announces 999999999 bytes in the header while only n bytes follow.
            FormatBlockHeader(thisNumber, faults.hugeBlock ? 999999999u : length, crcOfBlock, header);
            std::memcpy(frame.data(), header, kBlockHeaderSize);
            bool damage = !corrupted && faults.corruptBlock && thisNumber == static_cast<std::uint32_t>(faults.corruptBlock) && n;
            if (damage) data[0] ^= 0x5A;  // damaged on the way, once
            unacknowledgedBytes = length;  // on the way, or partly
            bool sent = SendAllBytes(frame.data(), kBlockHeaderSize + n);
            if (damage) {
                data[0] ^= 0x5A;  // the block itself stays whole for its retransmission
                corrupted = true;
            }
            if (!sent) break;
            int code = 0;
            std::string text;
            if (!ReadStatus(code, text)) break;
            if (code == -150) continue;
            if (code != 150) {
                Fail("block " + std::to_string(thisNumber) + " answered with " + std::to_string(code));
                break;
            }
            blockNumbers.push_back(thisNumber);
            acknowledgedBytes += length;
            unacknowledgedBytes = 0;
            break;
        }
        // The inner loop breaks on success and on failure alike. Success shows as this block's
        // number being the last one recorded.
        if (blockNumbers.empty() || blockNumbers.back() != thisNumber) break;
        if (n == 0) {
            // sentAt was taken before the first send of the closing block, so retransmissions of
            // it count toward the hand-off time.
            handOffSeconds = Since(sentAt);
            ok = true;
            break;
        }
        if (faults.closeAfterBlocks && static_cast<int>(blockNumbers.size()) >= faults.closeAfterBlocks) {
            Print("closing after " + std::to_string(blockNumbers.size()) + " blocks");
            Close();
            return Fail("connection closed on purpose");
        }
    }
    seconds = Since(start);
    if (!ok) return BrokenOff(position);
    // Only the bytes sent this time: 10000 - 4096 = 5904 on the resumed example above.
    uploadedBytes = size - position;
    char line[160];
    std::snprintf(line, sizeof line, "uploaded %lu bytes from position %lu, crc %lu, %u blocks",
                  static_cast<unsigned long>(size - position), static_cast<unsigned long>(position),
                  static_cast<unsigned long>(crc), static_cast<unsigned>(blockNumbers.size()));
    Print(line);
    return true;
}
