// Files as runs of numbered blocks, each acknowledged before the next (stop-and-wait), closed
// by an empty block numbered 0.
#include <cstdio>
#include <cstring>

#include "exchange/crc32.h"
#include "exchange/file_ops.h"
#include "platform/files.h"
#include "protocol/frames.h"
#include "protocol/protocol.h"

ResultCode CProtocol::SendFile(const std::string& folder, const char* name, std::uint32_t position,
                               int& deleteAfter, std::uint32_t blockSize) {
    stopFlag = false;
    std::string path = JoinPath(folder, name);
    FileHandle f(OpenFile(path, "rb"));
    if (!f) return Aborted;
    if (blockSize == 0) blockSize = 2048;
    if (blockSize > kMaxBlockLength) blockSize = kMaxBlockLength;
    // No block larger than what is left of the file: a handheld that asks for 16 MiB blocks of
    // a small file and then stalls holds only what the file needs.
    FileItem item;
    if (GetFileItem(path, &item)) {
        std::uint64_t left = item.size > position ? item.size - position : 0;
        if (left < blockSize) blockSize = left ? static_cast<std::uint32_t>(left) : 1;
    }
    // The file's buffer, the block's copy and the frame: three of blockSize from the block
    // memory budget; when it is short the blocks are smaller (a receiver takes any length).
    BlockMemoryHold memory;
    std::size_t least = blockSize < kLeastDownloadBlock ? blockSize : kLeastDownloadBlock;
    blockSize = static_cast<std::uint32_t>(memory.HoldWhatFits(3 * std::size_t(blockSize), 3 * least) / 3);
    struct FreeFrame {
        std::vector<std::uint8_t>& frame;
        ~FreeFrame() { std::vector<std::uint8_t>().swap(frame); }
    } freeFrame{sendBuffer};
    std::vector<std::uint8_t> buffer(blockSize);
    std::uint32_t number = 1, total = 0;
    ResultCode result = Ok;
    bool completed = false;
    if (!SeekFile(f.get(), position)) return FileIOError;
    for (;;) {
        if (stopFlag) break;
        std::size_t n = std::fread(buffer.data(), 1, blockSize, f.get());
        if (n == 0) {
            completed = !std::ferror(f.get());
            if (!completed) result = FileIOError;
            break;
        }
        Block block = MakeBlock(buffer.data(), static_cast<std::uint32_t>(n), number++);
        int retransmissions = 0;
        for (;;) {
            result = SendBlock(block);
            if (result != Ok) break;
            int code = 0;
            char reply[256] = {};
            ReceiveStatus(code, reply, sizeof reply);
            if (code == 150) break;
            if (code == -150 && !stopFlag && ++retransmissions <= kMaxRetransmissions) continue;
            result = ProtocolError;
            break;
        }
        if (result != Ok) break;
        total += block.length;
        OnBlockSent(block.length, block.number, total);
    }
    f.reset();

    if (result == Ok && completed && !stopFlag) {
        result = SendBlockHeader(0, 0, 0);
        OnBlockSent(0, 0, total);
        if (result == Ok) {
            // The receiver acknowledges the final block too. Only that proves the file arrived
            // whole, so the caller may delete its source only after it.
            int code = 0;
            char reply[256] = {};
            ReceiveStatus(code, reply, sizeof reply);
            if (code != 150) result = ProtocolError;
        }
        if (result == Ok) {
            if (deleteAfter) RemoveFile(path);
            else deleteAfter = 1;
        }
        return result;
    }
    if (result == Ok) result = stopFlag ? UserBreak : ProtocolError;
    return result;
}

namespace {
// Free space is looked at again after at most this much data.
constexpr std::uint64_t kSpaceCheckBytes = 1u << 20;
// What an upload's file stream collects before it writes.
constexpr std::size_t kWriteBuffer = 256u << 10;
// A file that is flushed at its end has the system write it behind every this much data, so
// that the final flush before the acknowledgement waits for the last part only.
constexpr std::uint64_t kWriteBehindBytes = 2u << 20;
}  // namespace

ResultCode CProtocol::ReceiveFile(const std::string& folder, const char* name, const char* mode,
                                  std::uint32_t position, std::uint64_t* total, bool ackFinal,
                                  ReceiveGuard* guard) {
    stopFlag = false;
    ReceiveGuard unguarded;
    if (!guard) guard = &unguarded;
    guard->refused = nullptr;
    std::string path = JoinPath(folder, name ? name : "");
    std::vector<std::uint8_t> buffer;  // declared before the file: the file is closed first
    FileHandle f;
    bool discard = !name || !*name;  // a repeated upload: checked, not stored
    if (!discard) {
        f.reset(OpenFile(path, mode));
        if (!f) return Aborted;
        buffer.resize(kWriteBuffer);
        std::setvbuf(f.get(), reinterpret_cast<char*>(buffer.data()), _IOFBF, buffer.size());
        // In append mode writes land at the end whatever the position says.
        if (position != 0 && !SeekFile(f.get(), position)) return FileIOError;
    }
    std::uint32_t previous = 0;
    std::uint64_t received = 0;  // an upload of undeclared size may pass 4 GiB
    std::uint64_t allowance = 0;  // bytes that may still be written before free space is looked at
    std::uint64_t unflushed = 0;  // written since the system was last asked to write behind
    bool finished = false;
    ResultCode result = Ok;
    int badInARow = 0;
    Block block;
    while (result == Ok && !stopFlag) {
        result = ReceiveBlock(block);
        if (result == CRCError) {
            if (++badInARow > kMaxRetransmissions) break;
            result = SendStatus(-150, "CRC error! Retransmit block!");
            OnError(Ok, lastClientCode, lastClientComment);
            continue;
        }
        if (result != Ok) break;
        badInARow = 0;
        if (block.number != 0 && block.number != previous + 1) {
            result = ProtocolError;
            break;
        }
        if (block.length == 0 && block.crc == 0) {
            // The data is on the disk before the final block counts as received (when asked).
            if (f && guard->flush && !FlushFileToDisk(f.get())) {
                result = FileIOError;
                break;
            }
            previous = block.number;
            OnBlockReceived(0, block.number, received);
            if (ackFinal) SendStatus(150, "OK");
            finished = true;
            break;
        }
        if (static_cast<std::uint64_t>(position) + received + block.length > guard->limit) {
            guard->refused = "more data than declared";
            result = Aborted;
            break;
        }
        if (f && guard->reserve && block.length > allowance) {
            std::uint64_t free = 0;
            std::fflush(f.get());  // what the buffer holds counts against the free space too
            allowance = FreeDiskSpace(folder, &free) && free > guard->reserve ? free - guard->reserve : 0;
            // Looked at again after the interval, or after this block when it is larger.
            std::uint64_t step = block.length > kSpaceCheckBytes ? block.length : kSpaceCheckBytes;
            if (allowance > step) allowance = step;
            if (block.length > allowance) {
                guard->refused = "the disk's free space would fall below its reserve";
                result = Aborted;
                break;
            }
        }
        if (f) allowance -= guard->reserve ? block.length : 0;
        guard->crc = Crc32Combine(guard->crc, block.crc, block.length);
        previous = block.number;
        received += block.length;
        OnBlockReceived(block.length, block.number, received);
        // The block is acknowledged before it is written, so that the handheld sends the next
        // one while this one is stored: an acknowledged block is no promise of the disk (the
        // next session announces what the file really holds and the whole-file CRC checks
        // it), and a failed write ends the transfer before its final block.
        SendStatus(150, "OK");  // a broken connection shows at the next read
        // Blocks collect in the stream's buffer and reach the system in large writes.
        if (f && std::fwrite(block.data.data(), 1, block.length, f.get()) != block.length) {
            result = FileIOError;
            break;
        }
        if (f && guard->flush && (unflushed += block.length) >= kWriteBehindBytes) {
            unflushed = 0;
            if (!StartFlushToDisk(f.get())) {
                result = FileIOError;
                break;
            }
        }
    }
    if (total) *total = received;
    guard->size = static_cast<std::uint64_t>(position) + received;
    if (!CloseFile(f) && result == Ok) result = FileIOError;
    if (result == Ok && !finished) result = stopFlag ? UserBreak : ProtocolError;
    return result;
}
