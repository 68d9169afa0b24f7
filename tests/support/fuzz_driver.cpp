// Runs a fuzz target (LLVMFuzzerTestOneInput) over its seed corpus and over a
// fixed number of mutations of that corpus, with a fixed random seed so a
// failure repeats. Built into every tests/fuzz/<name>_fuzz.cpp program.
#include <dirent.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Reads every entry not starting with a dot as one seed, in binary so its bytes stay as they are.
std::vector<std::string> read_corpus(const std::string& dir) {
    std::vector<std::string> seeds;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
            std::stringstream ss;
            ss << f.rdbuf();
            seeds.push_back(ss.str());
        }
        closedir(d);
    }
    // An empty seed stands in for a missing or empty folder; without it the modulo by seeds.size()
    // would divide by zero.
    if (seeds.empty()) seeds.push_back("");
    return seeds;
}

// Applies one to eight random edits on top of each other; the seeds are also a source of pieces to
// splice in.
std::string mutate(const std::string& in, std::mt19937& rng,
                   const std::vector<std::string>& seeds) {
    std::string s = in;
    int steps = 1 + int(rng() % 8);
    for (int i = 0; i < steps; i++) {
        // pos may equal the length, which lets inserts append; the edits that need an existing
        // byte check for pos < s.size() first.
        size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 7) {
            case 0:
                if (!s.empty() && pos < s.size()) s[pos] = char(rng());
                break;
            case 1:
                s.insert(pos, 1, char(rng()));
                break;
            case 2:
                if (pos < s.size()) s.erase(pos, 1 + rng() % 16);
                break;
            case 3: {
                const std::string& o = seeds[rng() % seeds.size()];
                if (!o.empty()) {
                    size_t a = rng() % o.size();
                    // substr stops at the end of the other seed, so the length drawn may exceed
                    // what is left.
                    s.insert(pos, o.substr(a, 1 + rng() % 64));
                }
                break;
            }
            case 4: {
                static const char* tokens[] = {
                    "\r\n",       ":",        ";", ",",  "<", ">", "\"", "=", "0",    "-1",
                    "4294967296", "\r\n\r\n", " ", "\\", "%", "[", "]",  "@", "\x00", "\xff"};
                // The modulus must match the number of tokens above.
                s.insert(pos, tokens[rng() % 20]);
                break;
            }
            case 5:
                if (pos < s.size()) s.insert(pos, s.substr(pos, 1 + rng() % 32));
                break;
            default:
                // The new length is below the old one, so this only truncates, possibly to
                // nothing.
                if (s.size() > 1) s.resize(rng() % s.size());
                break;
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus = argc > 1 ? argv[1] : FUZZ_CORPUS_DIR;
    int rounds = argc > 2 ? atoi(argv[2]) : 20000;
    std::vector<std::string> seeds = read_corpus(corpus);
    // The seeds run unchanged first, so even zero rounds still checks the corpus.
    for (const std::string& s : seeds)
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    std::mt19937 rng(12345);
    for (int i = 0; i < rounds; i++) {
        std::string s = mutate(seeds[rng() % seeds.size()], rng, seeds);
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    // The target's result is not looked at: a finding has to end the process, so getting here is
    // the pass.
    printf("%zu seeds, %d mutated inputs: no finding\n", seeds.size(), rounds);
    return 0;
}
