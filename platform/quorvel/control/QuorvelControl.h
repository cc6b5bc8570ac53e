// The Quorvel telephony control: the automation object that the host creates under CLSID_quorvel. It
// answers calls on its dispatch interface _Dquorvel by dispatch identifier, raises its events on
// _DquorvelEvents through a connection point, takes its stored block through IPersistStreamInit, and
// runs the software board (board/Board.h) behind all of it.
//
// Every event is posted to the user-interface thread's event queue and fired when the loop delivers it,
// in the order the board raised it; none is fired from inside a call (OnRecordStop never comes from
// inside StopRecordFile), and no lock is held while firing, so handlers may call the control back.
// Events still queued when the control is destroyed are dropped.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"
#include "platform/quorvel/board/Board.h"
#include "platform/quorvel/control/ControlData.h"
#include "platform/quorvel/interface/QuorvelInterface.h"

namespace quorvel {

// How an operation of the interface reaches the control: an integer argument (I2, I4, or a buffer's token)
// as a 32-bit value after its type was checked, a text as UTF-8; an I2 result as the board's int code.
template <iface::Type T>
using OperationArgument = std::conditional_t<T == iface::Type::BSTR, const std::string &, std::int32_t>;
template <iface::Type T>
using OperationResult =
    std::conditional_t<T == iface::Type::None, void, std::conditional_t<T == iface::Type::BOOL, bool, int>>;

class QuorvelControl final : public com::IDispatch,
                             public com::IConnectionPointContainer,
                             public com::IPersistStreamInit,
                             private com::RefCounted {
 public:
  // The class factory: a new control queried for iid.
  static com::HRESULT Create(const com::IID &iid, void **object);

  com::HRESULT QueryInterface(const com::IID &iid, void **object) override;
  std::uint32_t AddRef() override { return AddRefImpl(); }
  std::uint32_t Release() override { return ReleaseImpl(); }

  com::HRESULT Invoke(com::DISPID dispid, std::uint16_t flags, const com::DispParams &params,
                      com::Variant *result, com::ExcepInfo *excepInfo) override;

  com::HRESULT FindConnectionPoint(const com::IID &iid, com::IConnectionPoint **point) override;

  com::HRESULT InitNew() override;
  // E_INVALIDARG for a malformed block (the properties keep their values).
  com::HRESULT Load(std::span<const std::uint8_t> block) override;

  // StartQuorvel on a board made in code instead of the configuration file's, for a program that measures
  // a board of more ports than a file may give (up to Board::kMaxBoardPorts); everything else goes through
  // the interface as for any host.
  int StartQuorvelOn(const BoardConfig &config);

 private:
  QuorvelControl();
  ~QuorvelControl() override;

  com::HRESULT InvokeProperty(com::DISPID dispid, std::uint16_t flags, const com::DispParams &params,
                              com::Variant *result);
  com::HRESULT InvokeOperation(com::DISPID dispid, std::uint16_t flags, const com::DispParams &params,
                               com::Variant *result);
  // Queues what the board raised and posts one delivery for all of it to the event loop.
  void Post(std::vector<BoardEvent> &events);
  void Deliver(std::uint64_t post);

  // One member per operation of the interface, named as its row; InvokeOperation checks the arguments
  // against the row and calls it.
#define QUORVEL_CONTROL_PARAMETER(type, name) OperationArgument<iface::Type::type> name
#define QUORVEL_CONTROL_OPERATION(name, id, result, ...) \
  OperationResult<iface::Type::result> name(__VA_OPT__(QUORVEL_MAP(QUORVEL_CONTROL_PARAMETER, __VA_ARGS__)));
  QUORVEL_OPERATIONS(QUORVEL_CONTROL_OPERATION)
#undef QUORVEL_CONTROL_OPERATION
#undef QUORVEL_CONTROL_PARAMETER

  std::thread::id thread_;
  ControlData data_;
  com::ComPtr<com::EventConnectionPoint> events_;
  std::shared_ptr<int> alive_;  // posted events hold a weak reference: expired once the control is gone
  struct QueuedEvent {
    std::uint64_t post;  // the post that delivers it
    int id;
    com::DispParams params;
    int port = 0;
    int endedByShutdownOnPort = 0;  // the port of an OnRecordStop delivered after the shutdown
  };
  std::deque<QueuedEvent> queued_;
  // While an OnRecordStop delivered after the shutdown is handled, its port: the handler's return of the
  // port to monitoring has nothing to arm and answers kOk (EnableSilenceDetection).
  int settlingPort_ = 0;
  std::uint64_t posts_ = 0;
  std::unique_ptr<Board> board_;
};

}  // namespace quorvel
