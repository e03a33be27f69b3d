// mkuniversal OUT SLICE... : wraps Mach-O slices (or any files whose first
// 12 bytes are a little-endian Mach-O header) into a universal file.
// Test tooling only: slices are page aligned, in the order given.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Universal headers are big-endian on every host, so the top byte goes out first: 0xcafebabe is
// appended as ca fe ba be.
static void put32be(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// Needs four bytes at off; main's 12-byte minimum covers its two reads, at 4 and 8.
static uint32_t get32le(const std::vector<uint8_t>& in, size_t off) {
    return uint32_t(in[off]) | uint32_t(in[off + 1]) << 8 | uint32_t(in[off + 2]) << 16 | uint32_t(in[off + 3]) << 24;
}

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: mkuniversal OUT SLICE...\n");
        return 1;
    }
    const uint32_t alignPower = 12;
    const uint64_t align = uint64_t(1) << alignPower;
    std::vector<std::vector<uint8_t>> slices;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "mkuniversal: can't read %s\n", argv[i]);
            return 1;
        }
        slices.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (slices.back().size() < 12) {
            std::fprintf(stderr, "mkuniversal: %s is too small\n", argv[i]);
            return 1;
        }
    }
    std::vector<uint8_t> out;
    put32be(out, 0xcafebabe);
    put32be(out, uint32_t(slices.size()));
    // The first page is kept for the 8-byte header and the 20-byte records, so slice data starts
    // at 4096.
    uint64_t offset = align;
    std::vector<uint64_t> offsets;
    for (const auto& s : slices) {
        offsets.push_back(offset);
        // In a Mach-O header the cpu type and subtype follow the magic.
        put32be(out, get32le(s, 4));
        put32be(out, get32le(s, 8));
        put32be(out, uint32_t(offset));
        put32be(out, uint32_t(s.size()));
        put32be(out, alignPower);
        // Round up to the next page: 5000 bytes at 4096 end at 9096, so the next slice starts at
        // 12288.
        offset = (offset + s.size() + align - 1) & ~(align - 1);
    }
    for (size_t i = 0; i < slices.size(); ++i) {
        // Zeros fill the gap up to the recorded offset; nothing pads the last slice.
        out.resize(offsets[i], 0);
        out.insert(out.end(), slices[i].begin(), slices[i].end());
    }
    std::ofstream o(argv[1], std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return o ? 0 : 1;
}
