// Whether 1C has finished writing From1C.zip. A zip archive's end-of-central-directory record
// is written last, so a file that does not end in one is still being written (or is no
// archive): it is neither announced nor sent. The service looks no further into the archive.
#pragma once
#include <cstdint>
#include <string>

struct ZipEnd {
    std::uint64_t size = 0;
    std::uint64_t writeTime = 0;
    std::string record;  // the end record with its comment, the file's last bytes
};

// True when the file ends in an end-of-central-directory record whose comment reaches exactly
// to the end of the file; *end then describes the file.
bool ReadZipEnd(const std::string& path, ZipEnd* end);
// The same file as far as the service can tell: size, write time and end record.
bool SameZipFile(const ZipEnd& a, const ZipEnd& b);
