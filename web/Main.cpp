// gravacoes-web [--listen ADDRESS:PORT] [--accounts FILE] [--access-log FILE] [--peaks-cache FOLDER]
//               [--tls-cert FILE --tls-key FILE] [--behind-proxy ADDRESS] [--live-socket PATH]
//               [RECORDINGS_FOLDER]
// gravacoes-web --hash-password   (reads a password from standard input, prints its hash for the accounts
// file)
// gravacoes-web --check-audit [RECORDINGS_FOLDER]   (checks the chain of the audit's entries)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include "catalogue/Catalogue.h"
#include "live/LinhasAoVivo.h"
#include "platform/diagnostics/Diagnostic.h"
#include "web/Access.h"
#include "web/WebService.h"

namespace {

// --help prints this to standard output and ends with 0; a bad command line prints it to standard
// error and ends with 2. An option added to the loop in main needs its line here too.
constexpr const char *kUsage =
    "uso: gravacoes-web [--listen ENDEREÇO:PORTA] [--accounts ARQUIVO] [--access-log ARQUIVO] [--peaks-cache "
    "PASTA]\n"
    "                   [--tls-cert ARQUIVO --tls-key ARQUIVO] [--behind-proxy ENDEREÇO] "
    "[--live-socket CAMINHO]\n"
    "                   [PASTA_DE_GRAVAÇÕES]\n"
    "     gravacoes-web --hash-password\n"
    "     gravacoes-web --check-audit [PASTA_DE_GRAVAÇÕES]\n";

// A search that runs longer is cancelled (and answered 503), so that it frees its connection.
constexpr int kStatementDeadlineMs = 5000;

// The kernel's link to the running binary gives its folder whatever directory the service was
// started from. When the link can't be read, the current directory stands in, so the default
// recordings folder then depends on where the service was started.
std::filesystem::path ExecutableFolder() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

// Picks the cache folder when --peaks-cache isn't given: XDG_CACHE_HOME=/var/cache gives
// /var/cache/gravacoes-web/peaks, otherwise HOME gives the same under .cache.
std::filesystem::path DefaultPeaksCache() {
  // A relative value is passed over like an unset one, so the cache never lands in whatever
  // directory the service was started from.
  if (const char *cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/')
    return std::filesystem::path(cache) / "gravacoes-web" / "peaks";
  if (const char *home = std::getenv("HOME"); home != nullptr && *home == '/')
    return std::filesystem::path(home) / ".cache" / "gravacoes-web" / "peaks";
  // An empty path is a valid answer: PeaksCache then keeps its peaks in memory only.
  return {};
}

// "127.0.0.1:8080", "[::1]:8080", "localhost:8080".
bool SplitAddress(const std::string &text, std::string &host, int &port) {
  // The last colon, since an IPv6 host has colons of its own: "[::1]:8080" splits into "[::1]" and
  // "8080", and the brackets come off below.
  const auto colon = text.find_last_of(':');
  if (colon == std::string::npos || colon == 0) return false;
  host = text.substr(0, colon);
  const std::string digits = text.substr(colon + 1);
  // At most five digits and nothing else, so that std::stoi can neither throw nor overflow; 65536
  // to 99999 get through here and are refused after the conversion. Port 0 is accepted.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(digits);
  if (port > 65535) return false;
  if (host.front() == '[') {
    if (host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  return !host.empty();
}

// Takes one line, without its newline; spaces at its ends stay part of the password. Reading it
// from standard input keeps it out of the process's argument list.
int HashPasswordCommand() {
  std::string password;
  std::getline(std::cin, password);
  if (password.empty()) {
    diagnostics::Report(diagnostics::kWeb, "senha vazia");
    return 2;
  }
  std::cout << web::HashPassword(password) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  diagnostics::NameProgram("gravacoes-web");
  std::string listen = "127.0.0.1:8080";
  std::string accountsFile;
  std::string accessLogFile;
  std::string tlsCertificate;
  std::string tlsKey;
  std::string proxy;
  std::string liveSocket;
  std::filesystem::path peaksCache = DefaultPeaksCache();
  std::filesystem::path folder;
  bool checkAudit = false;
  // Options and the folder may come in any order, and an option given twice keeps its last value.
  // A second folder is a mistake in the command line, not a replacement for the first.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Takes the next argument as the option's value and moves the loop past it. It is taken as it
    // stands, even when it begins with a dash; false means that the command line ended first.
    const auto value = [&](std::string &into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    std::string text;
    // Acts as soon as it is met, so whatever follows it on the command line is not looked at.
    if (argument == "--hash-password") return HashPasswordCommand();
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--check-audit") {
      checkAudit = true;
    } else if (argument == "--listen") {
      // The comma operator prints the usage and then yields 2, the exit code for a wrong command
      // line.
      if (!value(listen)) return std::cerr << kUsage, 2;
    } else if (argument == "--accounts") {
      if (!value(accountsFile)) return std::cerr << kUsage, 2;
    } else if (argument == "--access-log") {
      if (!value(accessLogFile)) return std::cerr << kUsage, 2;
    } else if (argument == "--tls-cert") {
      if (!value(tlsCertificate)) return std::cerr << kUsage, 2;
    } else if (argument == "--tls-key") {
      if (!value(tlsKey)) return std::cerr << kUsage, 2;
    } else if (argument == "--behind-proxy") {
      if (!value(proxy)) return std::cerr << kUsage, 2;
    } else if (argument == "--live-socket") {
      if (!value(liveSocket)) return std::cerr << kUsage, 2;
    } else if (argument == "--peaks-cache") {
      if (!value(text)) return std::cerr << kUsage, 2;
      peaksCache = text;
    } else if (!argument.empty() && argument.front() == '-') {
      diagnostics::Report(diagnostics::kWeb, "opção desconhecida " + argument);
      std::cerr << kUsage;
      return 2;
    } else if (folder.empty()) {
      folder = argument;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  std::string host;
  int port = 0;
  if (!SplitAddress(listen, host, port)) {
    diagnostics::Report(diagnostics::kWeb, "--listen espera ENDEREÇO:PORTA, como 127.0.0.1:8080");
    return 2;
  }
  if (folder.empty()) folder = ExecutableFolder() / "Gravacoes";
  // True when exactly one of the two is given; from here on, the certificate alone tells whether
  // TLS is on.
  if (tlsCertificate.empty() != tlsKey.empty()) {
    diagnostics::Report(diagnostics::kWeb, "--tls-cert e --tls-key vão juntos");
    return 2;
  }
  const bool tls = !tlsCertificate.empty();
  if (!proxy.empty()) {
    const auto address = web::http::CanonicalAddress(proxy);
    if (!address) {
      diagnostics::Report(diagnostics::kWeb, "--behind-proxy espera o endereço IP do proxy, como 10.0.0.5");
      return 2;
    }
    // Kept in the canonical form from here on, not as it was typed, so that one address has one
    // spelling.
    proxy = *address;
  }

  web::WebOptions options;
  options.recordingsFolder = folder;
  options.peaksCacheFolder = peaksCache;
  try {
    if (!accountsFile.empty()) {
      auto accounts = web::Accounts::Load(accountsFile);
      // An accounts file with no account in it leaves options.accounts unset, so the checks below
      // treat it as if no file had been given.
      if (!accounts.Empty()) options.accounts = std::move(accounts);
    }
  } catch (const web::AccountsError &error) {
    diagnostics::Report(diagnostics::kWeb, error.what());
    return 2;
  }
  // An empty text means that the address may be used. The accounts have to be loaded before this,
  // since the answer depends on whether there are any.
  if (const auto refusal = web::ListenRefusal(host, options.accounts.has_value()); !refusal.empty()) {
    diagnostics::Report(diagnostics::kWeb, refusal);
    return 2;
  }
  // Passwords and session cookies cross the network only inside TLS, the service's own or its proxy's; and
  // what a proxy puts on the network needs logins, whatever address the service listens on.
  if (!tls && proxy.empty() && !web::IsLocalAddress(host)) {
    diagnostics::Report(diagnostics::kWeb,
                        "recusado escutar em " + host +
                            " sem TLS: dê --tls-cert ARQUIVO e --tls-key ARQUIVO, ou nomeie "
                            "o proxy TLS à frente com --behind-proxy ENDEREÇO");
    return 2;
  }
  if (!proxy.empty() && !options.accounts) {
    diagnostics::Report(diagnostics::kWeb,
                        "--behind-proxy precisa de contas: dê um arquivo de contas com --accounts ARQUIVO");
    return 2;
  }
  options.server.tlsCertificateFile = tlsCertificate;
  options.server.tlsKeyFile = tlsKey;
  options.server.trustedProxy = proxy;

  std::unique_ptr<catalogue::Catalogue> catalogue;
  catalogue::RecorderSettings settings;
  catalogue::CatalogueLocation location;
  try {
    settings = catalogue::LoadRecorderSettings();
    location.recordingsFolder = folder.string();
    location.postgresUrl = settings.postgresUrl;
    // With a PostgreSQL address the catalogue is not in the folder, so the folder is required only
    // without one.
    if (settings.postgresUrl.empty() && !std::filesystem::is_directory(folder)) {
      diagnostics::Report(diagnostics::kWeb, "Pasta de gravações " + folder.string() + " não existe");
      // Under --check-audit, 1 is kept for a broken chain and 2 says that the check could not be
      // made; a service that can't start ends with 1.
      return checkAudit ? 2 : 1;
    }
    // The check ends the program here, before a catalogue is opened or a socket bound, so it needs
    // no free port.
    if (checkAudit) {
      const auto check = catalogue::OpenAuditTrail(location)->Check();
      if (check.ok) {
        std::cout << "audit: " << check.entries << " entries, the chain holds\n";
        return 0;
      }
      std::cout << "audit: the chain breaks at entry " << check.brokenAt << ": " << check.problem << "\n";
      return 1;
    }
    catalogue = catalogue::OpenCatalogue(location);
    options.audit = catalogue::OpenAuditTrail(location);
  } catch (const catalogue::CatalogueError &error) {
    diagnostics::Report(diagnostics::kCatalogue, error.what());
    return checkAudit ? 2 : 1;
  }
  // Each request on a connection of its own, its statements bounded in time.
  location.statementDeadlineMs = kStatementDeadlineMs;
  options.openCatalogue = [location] { return catalogue::OpenCatalogue(location); };
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of two.
  options.catalogueConnections = std::max(2u, std::thread::hardware_concurrency());
  options.serviceName = settings.recorderId;
  options.relaySecret = settings.relaySecret;
  // The panel of this recorder's lines, read from the socket the recorder publishes them on.
  if (liveSocket.empty())
    liveSocket = settings.liveSocket.empty() ? live::CaminhoPadrao() : settings.liveSocket;
  if (!liveSocket.empty())
    options.liveLines = std::make_shared<web::LiveLines>(liveSocket, settings.recorderId);

  // The mutex and the log file are declared before the service because its log callback refers to
  // them: locals are destroyed in reverse order, so they outlive it.
  std::mutex logMutex;
  std::ofstream accessLog;
  if (!accessLogFile.empty()) {
    accessLog.open(accessLogFile, std::ios::app);
    if (!accessLog) {
      diagnostics::Report(diagnostics::kWeb, accessLogFile + " não pode ser escrito");
      return 1;
    }
  }
  // The lock keeps lines logged at the same moment from mixing, in both outputs. std::endl flushes
  // each line, so that a log being followed shows a request at once.
  options.accessLog = [&](const std::string &line) {
    std::lock_guard lock(logMutex);
    std::cout << line << std::endl;
    if (accessLog.is_open()) accessLog << line << std::endl;
  };
  options.errorLog = [&](const std::string &line) { diagnostics::Report(diagnostics::kWeb, line); };

  // SplitAddress took the brackets off an IPv6 host; a URL needs them back, or the port could not
  // be told from the address.
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  // One catalogue for several recorders: this service plays this recorder's files, and the pages of the
  // others find them through the address registered below.
  if (!settings.postgresUrl.empty()) options.localRecorderId = settings.recorderId;
  catalogue::Catalogue &store = *catalogue;

  // SIGINT and SIGTERM end the service cleanly; they are taken by a thread of their own.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // sigwait needs the signals blocked, and a thread inherits the mask of the one that starts it.
  // This therefore comes before the service is made and run: a thread without the mask could take
  // SIGTERM by its default action and end the process at once.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection that the other side has closed then fails with an error instead of
  // killing the process.
  signal(SIGPIPE, SIG_IGN);

  web::WebService service(std::move(options));
  int bound = 0;
  try {
    bound = service.Bind(host, port);
  } catch (const std::exception &error) {
    diagnostics::Report(diagnostics::kWeb, error.what());
    return 1;
  }
  // Built from the port Bind returned, not the one asked for: with port 0 the system picks a free
  // one.
  const std::string address = (tls ? "https://" : "http://") + shown + ":" + std::to_string(bound);
  if (!settings.postgresUrl.empty()) {
    try {
      // An address in the settings wins over the bound one, which other machines may not be able
      // to reach. A failure is reported and the service still starts, as its own recordings don't
      // depend on it.
      store.RegisterRecorder(
          {settings.recorderId, settings.webAddress.empty() ? address : settings.webAddress});
    } catch (const catalogue::CatalogueError &error) {
      diagnostics::Report(diagnostics::kCatalogue, error.what());
    }
  }
  std::cout << address << "/" << std::endl;

  // Run holds the main thread, so the wait for a signal needs another; its call to Stop is what
  // makes Run return.
  std::thread stopper([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    service.Stop();
  });
  service.Run();
  // Run ended on its own (the socket failed): the signal thread is released by a signal of our own.
  kill(getpid(), SIGTERM);
  // The thread uses the service and the signal set of this function, so it must end before they
  // are destroyed; destroying a std::thread that was not joined would also terminate the program.
  stopper.join();
  return 0;
}
