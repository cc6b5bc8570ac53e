#include "recorder/Channels.h"

#include "platform/com/WideString.h"
#include "recorder/RegistroDeChamadas.h"

TCanais Canais[MaxPortas + 1];
std::string DirGravacoes;
std::string ArquivoAtual;
quorvelLib_TLB::TTextBuffer BufferErro = {};

void ReiniciaTabelaDeCanais() {
  for (TCanais &canal : Canais) canal = TCanais();
  DirGravacoes.clear();
  ArquivoAtual.clear();
  BufferErro.fill(0);
  EsqueceNomesDados();
  registro::fatos::Esquece();
}

std::string TextoDoBuffer(const quorvelLib_TLB::TTextBuffer &Buffer) {
  std::size_t n = 0;
  while (n < Buffer.size() && Buffer[n] != '\0') ++n;
  return com::Cp1252ToUtf8(std::string_view(Buffer.data(), n));
}
