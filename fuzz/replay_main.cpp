// Runs a fuzz target over saved inputs without libFuzzer, so that any compiler can
// build it: every regular file named on the command line, or found directly inside a
// directory named there, is passed once to LLVMFuzzerTestOneInput, in name order.
// A broken invariant aborts; a run that finds no input at all fails too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputs_of(const fs::path &arg)
{
    std::vector<fs::path> found;
    if (fs::is_directory(arg)) {
        for (const auto &entry : fs::directory_iterator(arg)) {
            if (entry.is_regular_file())
                found.push_back(entry.path());
        }
        std::sort(found.begin(), found.end());
    } else if (fs::is_regular_file(arg)) {
        found.push_back(arg);
    }
    return found;
}

} // namespace

int main(int argc, char **argv)
{
    std::size_t count = 0;
    for (int a = 1; a < argc; ++a) {
        for (const fs::path &path : inputs_of(argv[a])) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::cerr << "cannot read " << path << '\n';
                return 1;
            }
            const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
            // A fresh copy of exactly the input's size, so that ASan sees reads past its end.
            std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
            static const std::uint8_t nothing = 0; // libFuzzer never passes a null pointer
            LLVMFuzzerTestOneInput(data.empty() ? &nothing : data.data(), data.size());
            ++count;
        }
    }
    if (count == 0) {
        std::cerr << "no inputs found\n";
        return 1;
    }
    std::cout << "replayed " << count << " inputs\n";
    return 0;
}
