// Whole-process start-up to the first shown frame: zatra against a bare Qt
// Widgets window. Each iteration starts the program and waits for it to quit
// right after its first frame.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

std::string g_zatra;
std::string g_bare;

bool runToExit(const std::string &program)
{
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void startup(benchmark::State &state, const std::string *program)
{
    for (auto _ : state) {
        if (!runToExit(*program)) {
            state.SkipWithError("the program did not start and quit cleanly");
            break;
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *zatra = std::getenv("ZATRA_BENCH_ZATRA");
    const char *bare = std::getenv("ZATRA_BENCH_BARE");
    g_zatra = zatra ? zatra : ZATRA_BENCH_DEFAULT_ZATRA;
    g_bare = bare ? bare : ZATRA_BENCH_DEFAULT_BARE;
    setenv("ZATRA_ENGINE_QUIT_AFTER_FIRST_FRAME", "1", 1);

    benchmark::RegisterBenchmark("startup/bare_qt_window", startup, &g_bare)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(15);
    benchmark::RegisterBenchmark("startup/zatra", startup, &g_zatra)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(15);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
