// The shipped libraries as an application sees them. Each load happens in a
// child process, so that every test starts with nothing loaded.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "orvamix.h"

namespace {

namespace fs = std::filesystem;

// Runs check in a child process; its result is the failure text ("" = passed).
std::string InChild(std::string (*check)())
{
    // The child's verdict travels through the pipe as text, while a crash shows only in its exit
    // status. Both are needed: a child that dies before writing sends an empty text, which alone
    // would read as a pass.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        std::string failure = check();
        ssize_t ignored = write(pipeFds[1], failure.data(), failure.size());
        (void)ignored;
        // Leaves without running the exit handlers and stream flushes that the child inherited
        // from the test runner.
        _exit(0);
    }
    // The parent must close its own copy of the write end, or the read loop below would never meet
    // the end of the pipe.
    close(pipeFds[1]);
    std::string failure;
    char chunk[256];
    // Reading comes before waitpid, so a child whose text is larger than the pipe holds is not
    // left blocked in write while the parent waits for it.
    for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof chunk)) > 0;) failure.append(chunk, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) failure += " (child did not exit cleanly)";
    return failure;
}

// F is a function type, given as decltype of the declared function. That only names the type, so
// the test calls what dlsym found in the given library and not a function it was linked with.
template <typename F>
F* Symbol(void* library, const char* name)
{
    return reinterpret_cast<F*>(dlsym(library, name));
}

// Both values print in hexadecimal, so a wanted 43 appears as 0x2b. The closing separator lets
// several failures be joined into one text.
std::string Mismatch(const char* what, uint64_t got, uint64_t want)
{
    std::ostringstream text;
    text << what << ": got 0x" << std::hex << got << ", want 0x" << want << "; ";
    return text.str();
}

std::string DefinedDynamicSymbols(const char* library)
{
    // The posix format puts the name first on each line, then the type letter, which is what the
    // caller's parsing relies on.
    std::string command = std::string(NM_PATH) + " -D --defined-only --format=posix " + library;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char line[512];
    while (fgets(line, sizeof line, pipe)) out += line;
    pclose(pipe);
    return out;
}

TEST(SharedLibraries, ExportOnlyTheirOwnFunctions)
{
    struct Case {
        const char* path;
        std::vector<std::string> prefixes;
    } cases[] = {
        {ORVAMIX_PATH, {"ORVA_Mixer_", "ORVA_Split_"}},
        {ORVA_PATH, {"ORVA_"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::istringstream symbols(DefinedDynamicSymbols(c.path));
        size_t count = 0;
        for (std::string line; std::getline(symbols, line);) {
            std::string name = line.substr(0, line.find(' '));
            // Version nodes of the linker script appear as absolute symbols.
            if (line.find(" A ") != std::string::npos) continue;
            bool allowed = false;
            // rfind with start 0 can match only at the beginning of the name, so a prefix found
            // further inside does not count.
            for (const std::string& prefix : c.prefixes) allowed |= name.rfind(prefix, 0) == 0;
            EXPECT_TRUE(allowed) << name;
            ++count;
        }
        // Without this, an nm that failed to run or listed nothing would pass, as the loop would
        // have had no name to refuse.
        EXPECT_GT(count, 0u);
    }
}

// With a host of version 2.3 the library says so once on standard error,
// refuses mixers and leaves the options to the host; its version still answers.
std::string LoadBesideWrongHost()
{
    // mkstemp replaces the six X's in place, so errPath names the real file afterwards and serves
    // to read and unlink it.
    char errPath[] = "/tmp/orvamix-stderr-XXXXXX";
    int errFile = mkstemp(errPath);
    int savedErr = dup(2);
    dup2(errFile, 2);
    // The old host is loaded first and with RTLD_GLOBAL, so its symbols can serve the mixer
    // library loaded after it.
    void* host = dlopen(ORVA_V23_PATH, RTLD_NOW | RTLD_GLOBAL);
    void* mix = host ? dlopen(ORVAMIX_PATH, RTLD_NOW) : nullptr;
    // Standard error is put back before any library function is called, so the file holds just
    // what was written during loading.
    dup2(savedErr, 2);
    if (!host || !mix) return std::string("cannot load: ") + dlerror();

    std::string failure;
    auto create = Symbol<decltype(ORVA_Mixer_StreamCreate)>(mix, "ORVA_Mixer_StreamCreate");
    auto version = Symbol<decltype(ORVA_Mixer_GetVersion)>(mix, "ORVA_Mixer_GetVersion");
    auto errorCode = Symbol<decltype(ORVA_ErrorGetCode)>(host, "ORVA_ErrorGetCode");
    auto getConfig = Symbol<decltype(ORVA_GetConfig)>(host, "ORVA_GetConfig");
    auto setConfig = Symbol<decltype(ORVA_SetConfig)>(host, "ORVA_SetConfig");
    auto hostVersion = Symbol<decltype(ORVA_GetVersion)>(host, "ORVA_GetVersion");
    // The upper 16 bits hold major and minor version: 0x0203 stands for 2.3. This confirms that
    // the intended host was loaded, without which the checks below would mean nothing.
    if (hostVersion() >> 16 != 0x0203) failure += Mismatch("host version", hostVersion(), 0x0203);
    // Tries a decoding mixer and a playing one, since the refusal must not depend on the flags.
    for (uint32_t flags : {uint32_t(HOST_FLAG_DECODING), 0u}) {
        uint32_t handle = create(44100, 2, flags);
        if (handle) failure += "a mixer was created; ";
        if (errorCode() != HOST_ERR_WRONG_VERSION) failure += Mismatch("creation error", errorCode(), 43);
    }
    // The library's options are not reachable: the host does not know them.
    setConfig(CFG_TAP_LENGTH, 5);
    if (getConfig(CFG_TAP_LENGTH) == 5) failure += "options reached the library; ";
    if (version() != 0x02040800u) failure += Mismatch("version", version(), 0x02040800);
    // The refused creations left an error code behind, so HOST_ERR_OK here shows that a later call
    // has cleared it.
    if (errorCode() != HOST_ERR_OK) failure += Mismatch("version error", errorCode(), 0);

    // Opening the file again by its path starts reading at the beginning, wherever the offset of
    // errFile stands.
    std::ifstream errText(errPath);
    std::string written((std::istreambuf_iterator<char>(errText)), std::istreambuf_iterator<char>());
    unlink(errPath);
    // The whole text is compared, so a repeated message or any additional output fails as well.
    if (written != "ORVAmix: Incorrect ORVA version (2.4 is required)\n") failure += "standard error held: [" + written + "]";
    dlclose(mix);
    dlclose(host);
    return failure;
}

TEST(SharedLibraries, WrongHostVersionRefusesMixers) { EXPECT_EQ(InChild(LoadBesideWrongHost), ""); }

// Beside the right host: silent, options answered, unloadable and loadable again.
std::string LoadBesideRightHost()
{
    char errPath[] = "/tmp/orvamix-stderr-XXXXXX";
    int errFile = mkstemp(errPath);
    int savedErr = dup(2);
    dup2(errFile, 2);
    void* mix = dlopen(ORVAMIX_PATH, RTLD_NOW);
    dup2(savedErr, 2);
    if (!mix) return std::string("cannot load: ") + dlerror();
    std::string failure;
    // The lookup goes through the mixer library's handle. dlsym also searches the libraries it
    // depends on, so this works although the host was never opened by name here.
    auto getConfig = Symbol<decltype(ORVA_GetConfig)>(mix, "ORVA_GetConfig");
    if (getConfig(CFG_HISTORY_LENGTH) != 2000) failure += Mismatch("history option", getConfig(CFG_HISTORY_LENGTH), 2000);
    dlclose(mix);
    mix = dlopen(ORVAMIX_PATH, RTLD_NOW);
    if (!mix) return failure + "cannot load again";
    // The earlier pointer belongs to the load that was closed, so the function has to be looked up
    // again.
    getConfig = Symbol<decltype(ORVA_GetConfig)>(mix, "ORVA_GetConfig");
    if (getConfig(CFG_SPLIT_RING_LENGTH) != 2000) failure += "options lost after reloading; ";
    dlclose(mix);
    if (fs::file_size(errPath) != 0) failure += "standard error was written; ";
    unlink(errPath);
    return failure;
}

TEST(SharedLibraries, RightHostVersionIsSilent) { EXPECT_EQ(InChild(LoadBesideRightHost), ""); }

// Copied together into any directory under their sonames (as an installed
// tree has them), the library finds the host beside it.
std::string LoadFromOtherDirectory()
{
    // The process id keeps test runs that happen at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("orvamix-tree-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Files left by an earlier process with the same id are replaced; without this option
    // copy_file would throw on them.
    fs::copy_file(ORVAMIX_PATH, dir / ORVAMIX_SONAME, fs::copy_options::overwrite_existing);
    fs::copy_file(ORVA_PATH, dir / ORVA_SONAME, fs::copy_options::overwrite_existing);
    // Only the mixer library is named. Finding the host is left to the dynamic loader, which is
    // the point of the test.
    void* mix = dlopen((dir / ORVAMIX_SONAME).c_str(), RTLD_NOW);
    std::string failure;
    if (!mix) {
        failure = std::string("cannot load: ") + dlerror();
    } else {
        Dl_info info{};
        void* hostFunction = dlsym(mix, "ORVA_GetVersion");
        // dladdr tells which file a loaded function came from. A successful load alone would not
        // do, as the loader might have taken a host from another place, such as the build
        // directory.
        if (!hostFunction || !dladdr(hostFunction, &info))
            failure = "host not found";
        else if (fs::path(info.dli_fname).parent_path() != dir)
            failure = std::string("host loaded from ") + info.dli_fname;
        dlclose(mix);
    }
    fs::remove_all(dir);
    return failure;
}

TEST(SharedLibraries, FindTheHostInTheirOwnDirectory) { EXPECT_EQ(InChild(LoadFromOtherDirectory), ""); }

// The sonames carry the major version, and the mixer library asks for the
// host by its soname, so that a later incompatible release can sit beside.
TEST(SharedLibraries, SonamesCarryTheMajorVersion)
{
    EXPECT_STREQ(ORVAMIX_SONAME, "liborvamix.so.2");
    EXPECT_STREQ(ORVA_SONAME, "liborva.so.2");
    // The file name carries the full version string, while the soname stops at the major number.
    EXPECT_EQ(fs::path(ORVAMIX_PATH).filename(), std::string("liborvamix.so.") + ORVAMIX_VERSION_STRING);
    std::string command = std::string(READELF_PATH) + " -d " + ORVAMIX_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    char line[512];
    while (fgets(line, sizeof line, pipe)) dynamic += line;
    pclose(pipe);
    // The closing bracket is part of the match, so a longer name such as liborvamix.so.2.4 would
    // not pass. If readelf gives no output, both searches fail and so does the test.
    EXPECT_NE(dynamic.find("Library soname: [liborvamix.so.2]"), std::string::npos) << dynamic;
    EXPECT_NE(dynamic.find("Shared library: [liborva.so.2]"), std::string::npos) << dynamic;
}

}  // namespace
