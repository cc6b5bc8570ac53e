#include "live/LinhasAoVivo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace live {

namespace {

void Escapa(std::string &out, const std::string &s) {
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += '"';
}

using Relogio = std::chrono::steady_clock;

struct Leitor {
  int fd = -1;
  std::string saida;            // bytes not yet taken
  Relogio::time_point desde{};  // since when saida has waited without any of it being taken
};

}  // namespace

const char *NomeDoEstado(Estado e) {
  switch (e) {
    case Estado::Ocioso:
      return "ocioso";
    case Estado::Tocando:
      return "tocando";
    case Estado::Discando:
      return "discando";
    case Estado::EmChamada:
      return "emChamada";
    case Estado::Falha:
      return "falha";
  }
  return "ocioso";
}

std::string ParaJson(const EstadoDaPorta &e) {
  std::string out =
      "{\"porta\":" + std::to_string(e.porta) + ",\"estado\":\"" + NomeDoEstado(e.estado) + "\",\"sentido\":";
  Escapa(out, e.sentido ? std::string(1, e.sentido) : std::string());
  out += ",\"numero\":";
  Escapa(out, e.numero);
  out += ",\"desde\":" + std::to_string(e.desdeMs);
  out += e.gravando ? ",\"gravando\":true" : ",\"gravando\":false";
  out += ",\"arquivo\":";
  Escapa(out, e.arquivo);
  out += ",\"gravandoDesde\":" + std::to_string(e.gravandoDesdeMs);
  out += ",\"falha\":";
  Escapa(out, e.falha);
  out += '}';
  return out;
}

std::string CaminhoDoSocket(const std::string &pasta) {
  std::string p = pasta;
  if (!p.empty() && p.back() != '/') p += '/';
  return p + "linhas-ao-vivo.sock";
}

std::string CaminhoPadrao() {
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  // Only an absolute folder: a relative one would follow the program's working folder.
  if (runtime == nullptr || runtime[0] != '/') return "";
  return CaminhoDoSocket(runtime);
}

struct Publicador::Impl {
  Opcoes opcoes;
  int escuta = -1;  // the thread's only, once it runs: -1 while the folder is not there
  int aviso = -1;   // an eventfd: states wait, or the thread must stop
  bool ativo = false;
  std::thread thread;
  std::atomic<bool> parar{false};
  std::atomic<std::size_t> leitores{0};

  std::mutex mutex;                  // guards what follows, held only to copy in or out
  std::map<int, std::string> atual;  // every port's last state
  std::vector<std::string> fila;     // changes not yet handed to the readers
  bool ressincroniza = false;        // fila overflowed: every reader gets every port's state again

  void Log(const std::string &linha) const {
    if (opcoes.log) opcoes.log(linha);
  }

  enum class Resultado { Escutando, Tentar, Desistir };

  // Binds the socket. A folder that does not exist yet (the window makes it at the driver's start) is tried
  // again later; avisar logs the failure.
  Resultado Escuta(bool avisar) {
    const std::string &caminho = opcoes.caminho;
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    if (caminho.empty()) {
      Log("linhas ao vivo: nenhum caminho para o socket (live_socket na configuração ou XDG_RUNTIME_DIR); "
          "nada é publicado");
      return Resultado::Desistir;
    }
    if (caminho.size() >= sizeof endereco.sun_path) {
      Log("linhas ao vivo: caminho longo demais para um socket: " + caminho);
      return Resultado::Desistir;
    }
    std::memcpy(endereco.sun_path, caminho.c_str(), caminho.size() + 1);
    const auto *addr = reinterpret_cast<const sockaddr *>(&endereco);
    struct stat st {};
    if (lstat(caminho.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        if (avisar) Log("linhas ao vivo: " + caminho + " existe e não é um socket; nada é publicado");
        return Resultado::Desistir;
      }
      // Without waiting: a publisher whose queue of connections is full is alive too.
      const int teste = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const bool vivo = teste >= 0 && (connect(teste, addr, sizeof endereco) == 0 || errno == EAGAIN ||
                                       errno == EINPROGRESS);
      if (teste >= 0) close(teste);
      if (vivo) {
        if (avisar) Log("linhas ao vivo: outro gravador já publica em " + caminho + "; nada é publicado");
        return Resultado::Desistir;
      }
      unlink(caminho.c_str());  // left by a run that stopped
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, addr, sizeof endereco) != 0 || listen(fd, 16) != 0) {
      const int erro = errno;
      if (fd >= 0) close(fd);
      if (erro == ENOENT) {
        if (avisar)
          Log("linhas ao vivo: a pasta de " + caminho + " ainda não existe; publica quando existir");
        return Resultado::Tentar;
      }
      if (avisar) Log("linhas ao vivo: não foi possível escutar em " + caminho + ": " + std::strerror(erro));
      return Resultado::Desistir;
    }
    // Readable and writable (connecting needs both) by the owner and the folder's group, as the folder is.
    chmod(caminho.c_str(), 0660);
    escuta = fd;
    return Resultado::Escutando;
  }

  void Avisa() const {
    const std::uint64_t um = 1;
    // A full counter already wakes the thread: nothing to wait for.
    [[maybe_unused]] const auto n = write(aviso, &um, sizeof um);
  }

  void Solta(Leitor &l, const char *porque) {
    Log(std::string("linhas ao vivo: leitor desligado: ") + porque);
    close(l.fd);
    l.fd = -1;
  }

  // Writes what l has waiting, as far as its socket takes it now.
  void Escreve(Leitor &l, Relogio::time_point agora) {
    bool andou = false;
    while (!l.saida.empty()) {
      const ssize_t n = send(l.fd, l.saida.data(), l.saida.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        l.saida.erase(0, static_cast<std::size_t>(n));
        andou = true;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n < 0 && errno == EINTR) continue;
      Solta(l, "a conexão caiu");
      return;
    }
    if (andou || l.saida.empty()) l.desde = agora;
    if (l.saida.size() > opcoes.limiteDoLeitor)
      Solta(l, "atrasado demais");
    else if (!l.saida.empty() && agora - l.desde > opcoes.paradoNoMaximo)
      Solta(l, "parado");
  }

  void Roda() {
    std::vector<Leitor> conectados;
    std::vector<pollfd> pfds;
    while (escuta < 0) {
      // Nobody can read yet: the states are kept, the changes dropped, and the folder tried each second.
      pollfd p{aviso, POLLIN, 0};
      poll(&p, 1, 1000);
      if (parar.load()) return;
      std::uint64_t n = 0;
      [[maybe_unused]] const auto r = read(aviso, &n, sizeof n);
      {
        std::lock_guard<std::mutex> trava(mutex);
        fila.clear();
        ressincroniza = false;
      }
      Escuta(false);
    }
    for (;;) {
      pfds.clear();
      pfds.push_back({aviso, POLLIN, 0});
      pfds.push_back({escuta, POLLIN, 0});
      for (const Leitor &l : conectados)
        pfds.push_back({l.fd, static_cast<short>(POLLIN | (l.saida.empty() ? 0 : POLLOUT)), 0});
      const int espera =
          std::any_of(conectados.begin(), conectados.end(), [](const Leitor &l) { return !l.saida.empty(); })
              ? 250
              : -1;
      if (poll(pfds.data(), pfds.size(), espera) < 0 && errno != EINTR) {
        Log(std::string("linhas ao vivo: poll: ") + std::strerror(errno));
        break;
      }
      if (parar.load()) break;
      const auto agora = Relogio::now();

      if (pfds[0].revents & POLLIN) {
        std::uint64_t n = 0;
        [[maybe_unused]] const auto r = read(aviso, &n, sizeof n);
      }
      // The changes and the new readers under one hold of the lock: a new reader gets every port's state
      // as it is, and none of the changes already in it, so that it is never told a state twice.
      std::vector<std::string> novas;
      std::vector<Leitor> novos;
      {
        std::lock_guard<std::mutex> trava(mutex);
        novas.swap(fila);
        if (ressincroniza) {
          ressincroniza = false;
          novas.clear();
          for (const auto &[porta, linha] : atual) novas.push_back(linha);
        }
        if (pfds[1].revents & POLLIN) {
          for (int fd; (fd = accept4(escuta, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
            Leitor l;
            l.fd = fd;
            l.desde = agora;
            for (const auto &[porta, linha] : atual) {
              l.saida += linha;
              l.saida += '\n';
            }
            novos.push_back(std::move(l));
          }
        }
      }
      // Readers with something new, then the new readers with every port's state.
      for (std::size_t i = 0; i < conectados.size(); ++i) {
        Leitor &l = conectados[i];
        const short ev = pfds[i + 2].revents;
        if (ev & (POLLIN | POLLHUP | POLLERR)) {
          char descarte[512];
          const ssize_t n = recv(l.fd, descarte, sizeof descarte, MSG_DONTWAIT);
          if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            close(l.fd);  // the reader went away
            l.fd = -1;
            continue;
          }
        }
        for (const std::string &linha : novas) {
          l.saida += linha;
          l.saida += '\n';
        }
        Escreve(l, agora);
      }
      for (Leitor &l : novos) {
        Escreve(l, agora);
        if (l.fd >= 0) conectados.push_back(std::move(l));
      }
      std::erase_if(conectados, [](const Leitor &l) { return l.fd < 0; });
      leitores.store(conectados.size());
    }
    for (Leitor &l : conectados) close(l.fd);
    leitores.store(0);
  }
};

Publicador::Publicador(Opcoes opcoes) : impl_(std::make_unique<Impl>()) {
  impl_->opcoes = std::move(opcoes);
  impl_->aviso = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->aviso < 0) {
    impl_->Log(std::string("linhas ao vivo: eventfd: ") + std::strerror(errno));
    return;
  }
  if (impl_->Escuta(true) == Impl::Resultado::Desistir) {
    close(impl_->aviso);
    return;
  }
  impl_->ativo = true;
  impl_->thread = std::thread([this] { impl_->Roda(); });
}

Publicador::~Publicador() {
  if (!Ativo()) return;
  impl_->parar.store(true);
  impl_->Avisa();
  impl_->thread.join();
  if (impl_->escuta >= 0) {
    close(impl_->escuta);
    unlink(impl_->opcoes.caminho.c_str());
  }
  close(impl_->aviso);
}

bool Publicador::Ativo() const {
  return impl_->ativo;
}

void Publicador::Publica(const EstadoDaPorta &estado) {
  if (!Ativo()) return;
  std::string linha = ParaJson(estado);
  bool avisa = false;
  {
    std::lock_guard<std::mutex> trava(impl_->mutex);
    // A thread that cannot keep up (it never should) costs memory only up to this; then every reader is
    // sent every port's state instead of the changes it missed.
    constexpr std::size_t kFilaMaxima = 4096;
    if (impl_->fila.size() >= kFilaMaxima) {
      impl_->fila.clear();
      impl_->ressincroniza = true;
    }
    if (!impl_->ressincroniza) impl_->fila.push_back(linha);
    impl_->atual[estado.porta] = std::move(linha);
    // The thread is woken by the first change it has not taken yet; it takes the ones after it along
    // (the changes of a tick, many ports at once, cost it one wake-up).
    avisa = impl_->ressincroniza || impl_->fila.size() == 1;
  }
  if (avisa) impl_->Avisa();
}

std::size_t Publicador::Leitores() const {
  return impl_->leitores.load();
}

}  // namespace live
