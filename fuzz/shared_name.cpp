// Fuzz target: arbitrary bytes as a file name asked for over the network; it must stay inside.
#include "community/SharedFileList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A shared directory with a file and a link leading out of it, beside a directory outside it.
struct Fixture {
    Fixture() {
        root = fs::temp_directory_path() / ("zv_fuzz_shared_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "shared");
        fs::create_directories(root / "outside");
        std::error_code ignored;
        fs::create_symlink("../outside", root / "shared" / "out", ignored);
        fs::create_symlink("/etc/passwd", root / "shared" / "passwd", ignored);
        shared = fs::canonical(root / "shared");
        files.setSharedDirectory(shared);
    }
    ~Fixture() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
    fs::path shared;
    zv::SharedFileList files;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    if (size > 512) {
        return 0;
    }
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto resolved = fixture.files.resolveSharedName(name);
    if (resolved && fs::weakly_canonical(*resolved).parent_path() != fixture.shared) {
        std::abort();
    }
    return 0;
}
