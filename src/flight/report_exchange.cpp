/*
 * Builds the body of a report exchange, reads the server's reply and applies it to the flight.
 * Outbox rows pass through the record readers before they go into the body, so one bad row is set
 * aside without spoiling the batch. New uplinks enter the inbox and the list of owed
 * acknowledgements together, and remove_acked clears those ids once a batch has carried them.
 */
#include "flight/report_exchange.h"

#include <algorithm>
#include <cmath>

#include "base/json_reader.h"
#include "base/path_segment.h"
#include "flight/position.h"
#include "flight/record_reading.h"
#include "tracker/tracker_json.h"

namespace tarnel {

ReportBatch make_report_batch(Phase phase, const std::vector<OutboxRow>& positions,
                              const std::vector<OutboxRow>& events,
                              const std::vector<std::string>& acks) {
  ReportBatch batch;
  json::Value body = json::Value::object();
  body["phase"] = std::string(phase_name(phase));
  json::Value pos = json::Value::array();
  for (const auto& row : positions) {
    // The seq is noted before parsing, so the sender deletes an unreadable row along with the
    // others.
    batch.seqs.push_back(row.seq);
    try {
      // Reading and writing again gives every row the same shape: one stored as an array goes out
      // as an object, and unknown keys are dropped.
      pos.push_back(json::parse(write_position(read_position(row.json))));
    } catch (const json::Error& e) {
      batch.unreadable.push_back("position " + std::to_string(row.seq) + ": " + e.what());
    }
  }
  json::Value ev = json::Value::array();
  for (const auto& row : events) {
    batch.seqs.push_back(row.seq);
    try {
      ev.push_back(write_json(read_flight_event(json::parse(row.json))));
    } catch (const json::Error& e) {
      batch.unreadable.push_back("event " + std::to_string(row.seq) + ": " + e.what());
    }
  }
  body["positions"] = std::move(pos);
  body["events"] = std::move(ev);
  body["ackUplinks"] = acks;
  batch.body = std::move(body);
  return batch;
}

ReportAck ReportAck::from_json(const json::Value& value) {
  const json::Value o = record_object(value, {"ok", "state", "uplinks"}, "ReportAck");
  json::ObjectReader r(o, "ReportAck");
  (void)r.required<bool>("ok");
  ReportAck ack;
  const std::string state = r.required<std::string>("state");
  if (state == "IN_PROGRESS") {
    ack.state = ServerFlightState::InProgress;
  } else if (state == "CANCELLED") {
    ack.state = ServerFlightState::Cancelled;
  } else {
    // An unknown state fails the whole reply instead of being taken for a flight in progress.
    throw json::Error("ReportAck", "state", "unknown state");
  }
  const json::Value list = r.required<json::Value>("uplinks");
  if (!list.is_array()) throw json::Error("ReportAck", "uplinks", "not an array");
  for (const auto& item : list) {
    json::Value u = record_object(item, {"id", "kind", "from", "body", "at"}, "Uplink");
    if (!u.is_object()) throw json::Error("ReportAck", "uplinks", "not an uplink");
    // InboxItem's reader is reused for uplinks, which have no receipt time of their own. This
    // filler is not copied into the Uplink; take_uplinks supplies the real time.
    u["receivedAt"] = "";
    InboxItem read = InboxItem::from_json(u);
    ack.uplinks.push_back({read.id, read.kind, read.from, read.body, read.at});
  }
  return ack;
}

void remove_acked(std::vector<std::string>& pending, const std::vector<std::string>& sent) {
  std::erase_if(pending, [&](const std::string& id) {
    return std::find(sent.begin(), sent.end(), id) != sent.end();
  });
}

void take_uplinks(ActiveFlight& flight, const std::vector<Uplink>& uplinks,
                  const std::string& received_at) {
  std::vector<InboxItem> fresh;
  // Looks through the items gathered from this reply too, so an id sent twice in one reply is kept
  // and acknowledged once.
  auto known = [&](const std::string& id) {
    auto same = [&](const InboxItem& i) { return i.id == id; };
    return std::any_of(flight.inbox.begin(), flight.inbox.end(), same) ||
           std::any_of(fresh.begin(), fresh.end(), same);
  };
  for (const auto& u : uplinks) {
    if (known(u.id)) continue;
    flight.pending_acks.push_back(u.id);
    fresh.push_back({u.id, u.kind, u.from, u.body, u.at, received_at});
  }
  keep_uplinks(flight, std::move(fresh));
}

// With 3 failures and u = 0.75 the wait is 8 * 0.75 = 6 s, or 6000 ms. From the sixth failure on,
// the power stays at 64, which gives 32 to 64 s. Capping the exponent also keeps a huge count from
// overflowing the cast to int.
std::chrono::milliseconds backoff_delay(std::uint32_t failures, double u) {
  const double exp2 = std::ldexp(1.0, static_cast<int>(std::min<std::uint32_t>(failures, 6)));
  const double seconds = std::max(std::min(exp2, 120.0) * u, 1.0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0));
}

std::string flight_path(const std::string& pirep_id, std::string_view tail) {
  return "/flights/" + encode_path_segment(pirep_id) + std::string(tail);
}

}  // namespace tarnel
