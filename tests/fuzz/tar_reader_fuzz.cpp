// The tar reader on any bytes: never reads past the data, and the files it
// takes, written again by the tar writer, read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "process/tar_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    str input(data, int(size));
    std::map<str, str, str_less_fn> files;
    read_tar(input, files);
    tar_archive archive;
    archive.set_time(0);
    for (const auto& [name, content] : files)
        if (!archive.add_file(name, content)) abort();
    std::list<str> chunks;
    archive.finish(chunks);
    str written;
    for (const str& c : chunks)
        str_append(written, c);
    std::map<str, str, str_less_fn> again;
    if (!read_tar(written, again) || again != files) abort();
    str rest = input;
    tar_entry e;
    while (tar_next(rest, e) == tar_step::entry)
        if (str_length(e.content) > e.size) abort();
    return 0;
}
