// Deterministic stand-in for libFuzzer's driver, so that every fuzz harness of the
// repository (a file defining LLVMFuzzerTestOneInput) also builds with g++ and runs
// in the ordinary test suite:
//
//   <harness> [-runs=N] [-seed=S] [-max_len=L] [-timeout=SEC] [-rss_limit_mb=MB] <corpus dir or file>...
//
// It runs every corpus input once, then N inputs made from the corpus by seeded
// mutations (bit and byte changes, insertions, deletions, repeated chunks, crossing
// of two inputs and tokens such as "nan", "inf", "1e308", huge and negative numbers).
// A crash, an input running longer than the timeout or an allocation beyond the
// memory limit ends the process with the input printed. The same seed gives the
// same inputs on every machine. The timeout counts the processor time the input
// takes, not the time on the clock: on a machine busy with other work an input
// waits for the processor without timing out. An input that waits for something
// else (blocked, using no processor time) ends at 20 times the timeout on the clock.
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes* g_current = nullptr;  // the input being run, printed on a crash or timeout

void writeAll(const char* s, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Prints the current input (escaped, at most 2000 bytes) with async-signal-safe calls only.
void printCurrent(const char* why) {
  writeAll(why, std::strlen(why));
  if (g_current == nullptr) return;
  static const char hex[] = "0123456789abcdef";
  const char head[] = "\ninput (escaped): \"";
  writeAll(head, sizeof head - 1);
  const std::size_t n = std::min<std::size_t>(g_current->size(), 2000);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = (*g_current)[i];
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      const char ch = static_cast<char>(c);
      writeAll(&ch, 1);
    } else {
      const char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
      writeAll(esc, 4);
    }
  }
  const char tail[] = "\"\n";
  writeAll(tail, sizeof tail - 1);
}

// The processor-time timer (SIGVTALRM) and the clock's backstop (SIGALRM) of an input.
constexpr int k_cpuTimeoutSignal = SIGVTALRM;
constexpr unsigned k_clockTimeoutFactor = 20;

void onFatalSignal(int sig) {
  if (sig == k_cpuTimeoutSignal) {
    printCurrent("fuzz driver: input ran longer than the timeout (processor time)");
  } else if (sig == SIGALRM) {
    printCurrent("fuzz driver: input ran longer than the timeout (waiting, 20 times the timeout on the clock)");
  } else {
    printCurrent("fuzz driver: crash");
  }
  signal(sig, SIG_DFL);
  if (sig == SIGALRM || sig == k_cpuTimeoutSignal) _exit(70);
  raise(sig);
}

const char* const k_tokens[] = {
    "nan", "-nan", "NaN", "inf", "-inf", "infinity", "1e308", "-1e308", "1e309", "1e25", "1e10", "1e7",
    "4294967296", "2147483648", "-2147483649", "9223372036854775808", "1e-308", "4.9e-324", "0", "-0",
    "0.001", "1", "-1", "3600", "100000", "0x7fffffff", "(", ")", ",", "=", "\n", " ", "\t", "#", "\"",
    "{", "}", ":", "<position>", "<velocity>", "<acceleration>",
};

class Mutator {
public:
  explicit Mutator(std::uint64_t seed) : m_rng(seed) {}

  Bytes mutate(const Bytes& base, const std::vector<Bytes>& corpus, std::size_t maxLen) {
    Bytes b = base;
    const int steps = 1 + static_cast<int>(pick(4));
    for (int s = 0; s < steps; ++s) step(b, corpus, maxLen);
    if (b.size() > maxLen) b.resize(maxLen);
    return b;
  }

private:
  std::size_t pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(m_rng() % n); }

  void step(Bytes& b, const std::vector<Bytes>& corpus, std::size_t maxLen) {
    switch (pick(9)) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
        break;
      case 1:  // set a byte
        if (!b.empty()) b[pick(b.size())] = static_cast<std::uint8_t>(pick(256));
        break;
      case 2:  // insert a byte
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), static_cast<std::uint8_t>(pick(256)));
        break;
      case 3: {  // delete a range
        if (b.empty()) break;
        const std::size_t at = pick(b.size());
        const std::size_t n = 1 + pick(std::min<std::size_t>(b.size() - at, 16));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
      case 4:
      case 5: {  // insert a token, or put it in place of a number
        const char* t = k_tokens[pick(std::size(k_tokens))];
        const Bytes tok(t, t + std::strlen(t));
        std::size_t at = pick(b.size() + 1);
        std::size_t end = at;
        while (end < b.size() && (std::isdigit(b[end]) || b[end] == '.' || b[end] == 'e' || b[end] == '-')) ++end;
        if (pick(2) == 0) end = at;
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(end));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), tok.begin(), tok.end());
        break;
      }
      case 6: {  // repeat a chunk many times
        if (b.empty()) break;
        const std::size_t at = pick(b.size());
        const std::size_t n = 1 + pick(std::min<std::size_t>(b.size() - at, 32));
        const Bytes chunk(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        std::size_t times = 1 + pick(pick(2) == 0 ? 8 : 4096);
        times = std::min(times, (maxLen > b.size() ? maxLen - b.size() : 0) / n);
        for (std::size_t i = 0; i < times; ++i)
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
        break;
      }
      case 7: {  // cross with another corpus input
        const Bytes& o = corpus[pick(corpus.size())];
        if (o.empty()) break;
        const std::size_t from = pick(o.size());
        const std::size_t n = 1 + pick(o.size() - from);
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), o.begin() + static_cast<std::ptrdiff_t>(from),
                 o.begin() + static_cast<std::ptrdiff_t>(from + n));
        break;
      }
      default: {  // change a digit
        std::vector<std::size_t> digits;
        for (std::size_t i = 0; i < b.size(); ++i)
          if (std::isdigit(b[i])) digits.push_back(i);
        if (!digits.empty()) b[digits[pick(digits.size())]] = static_cast<std::uint8_t>('0' + pick(10));
        break;
      }
    }
  }

  std::mt19937_64 m_rng;
};

bool option(const char* arg, const char* name, long long* value) {
  const std::size_t n = std::strlen(name);
  if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
  *value = std::atoll(arg + n + 1);
  return true;
}

void addFile(const std::filesystem::path& p, std::vector<Bytes>* corpus) {
  std::ifstream in(p, std::ios::binary);
  corpus->emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  long long runs = 1000, seed = 1, maxLen = 65536, timeout = 10, rssLimitMb = 2048;
  std::vector<Bytes> corpus;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (option(a, "-runs", &runs) || option(a, "-seed", &seed) || option(a, "-max_len", &maxLen) ||
        option(a, "-timeout", &timeout) || option(a, "-rss_limit_mb", &rssLimitMb))
      continue;
    if (a[0] == '-') {
      std::fprintf(stderr, "fuzz driver: unknown option %s\n", a);
      return 2;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(a, ec)) {
      std::vector<std::filesystem::path> files;
      for (const auto& e : std::filesystem::directory_iterator(a))
        if (e.is_regular_file()) files.push_back(e.path());
      std::sort(files.begin(), files.end());  // the same order everywhere
      for (const auto& f : files) addFile(f, &corpus);
    } else {
      addFile(a, &corpus);
    }
  }
  if (corpus.empty()) corpus.emplace_back();

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // An input that makes the code under test allocate without bound fails instead of
  // exhausting the machine (the sanitizers reserve their own address space).
  if (rssLimitMb > 0) {
    const rlim_t bytes = static_cast<rlim_t>(rssLimitMb) << 20;
    rlimit lim{bytes, bytes};
    setrlimit(RLIMIT_AS, &lim);
  }
#endif
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGALRM, k_cpuTimeoutSignal}) signal(sig, onFatalSignal);
  // The processor time of the whole process (all its threads).
  timer_t cpuTimer{};
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = k_cpuTimeoutSignal;
  if (timer_create(CLOCK_PROCESS_CPUTIME_ID, &ev, &cpuTimer) != 0) {
    std::perror("fuzz driver: timer_create");
    return 2;
  }
  const itimerspec armed{{0, 0}, {static_cast<time_t>(timeout), 0}};
  const itimerspec disarmed{};

  const auto t0 = std::chrono::steady_clock::now();
  auto runOne = [&](const Bytes& in) {
    g_current = &in;
    timer_settime(cpuTimer, 0, &armed, nullptr);
    alarm(static_cast<unsigned>(timeout) * k_clockTimeoutFactor);
    LLVMFuzzerTestOneInput(in.data(), in.size());
    alarm(0);
    timer_settime(cpuTimer, 0, &disarmed, nullptr);
    g_current = nullptr;
  };
  for (const Bytes& in : corpus) runOne(in);
  Mutator m(static_cast<std::uint64_t>(seed));
  std::size_t longest = 0;
  for (long long r = 0; r < runs; ++r) {
    const Bytes in = m.mutate(corpus[static_cast<std::size_t>(r) % corpus.size()], corpus,
                              static_cast<std::size_t>(maxLen));
    longest = std::max(longest, in.size());
    runOne(in);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("fuzz driver: %zu corpus inputs and %lld mutated inputs (seed %lld, longest %zu bytes) in %.2f s, "
              "no finding\n",
              corpus.size(), runs, seed, longest, secs);
  return 0;
}
