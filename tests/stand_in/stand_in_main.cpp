// The stand-in as a program, for tests that run the whole desktop program: prints one JSON line
// {"port", "tlsPort", "connectTo", "caFile"} and serves until SIGTERM or SIGINT. Other processes
// read its request log and change its answers under http://127.0.0.1:<port>/_stand_in/.
#include "provider_stand_in.hpp"

#include <signal.h>

#include <cstdio>

int main() {
  // Blocked before the server threads start, so only sigwait below sees them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  try {
    tovrinax::stand_in::ProviderStandIn stand_in;
    auto info = tovrinax::Json{{"port", stand_in.port()},
                               {"tlsPort", stand_in.tls_port()},
                               {"connectTo", stand_in.connect_to()},
                               {"caFile", stand_in.ca_file().string()}};
    std::printf("%s\n", tovrinax::write_json(info).c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop, &signal);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
