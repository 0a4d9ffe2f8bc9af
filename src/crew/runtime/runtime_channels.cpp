/*
 * Carries orders from owner to runtime through a queue, and reports back through a watch. The
 * runtime's ends sit behind the RuntimeChannels interface and the owner's ends go into
 * RuntimeControl, so neither side holds the other's.
 */
#include "crew/runtime/runtime_channels.h"

namespace tarnel {
namespace {

class PlainChannels final : public RuntimeChannels {
 public:
  PlainChannels(QueueReceiver<RuntimeOrder> orders,
                WatchSender<std::optional<RuntimeReport>> reports)
      : orders_(std::move(orders)), reports_(std::move(reports)) {}

  boost::asio::awaitable<std::optional<RuntimeOrder>> next_order() override {
    return orders_.receive();
  }
  void publish(const RuntimeReport& report) override { reports_.send(report); }

 private:
  QueueReceiver<RuntimeOrder> orders_;
  WatchSender<std::optional<RuntimeReport>> reports_;
};

}  // namespace

std::pair<RuntimeControl, std::unique_ptr<RuntimeChannels>> make_runtime_channels() {
  auto [order_tx, order_rx] = make_queue<RuntimeOrder>();
  // Starts at nullopt, so that an owner can tell "no report yet" from a real report.
  auto [report_tx, report_rx] = make_watch<std::optional<RuntimeReport>>(std::nullopt);
  RuntimeControl control{std::move(order_tx), std::move(report_rx)};
  return {std::move(control),
          std::make_unique<PlainChannels>(std::move(order_rx), std::move(report_tx))};
}

}  // namespace tarnel
