/*
 * Applies changes of role and control to one station's copy of the session, and answers who may
 * write. Requests pass through controls_request, which checks the sender's role and the pending
 * slots before it touches the holder or the roles, while joining and leaving have their own
 * functions. Where role changes are announced together with the holder, the roles come first and
 * the resulting holder last, and control_packets keeps that order.
 */
#include "crew_core/authority/authority.h"

namespace tarnel::crew {

std::optional<Role> Authority::role_of(MemberId m) const {
  auto it = members.find(m);
  if (it == members.end()) return std::nullopt;
  return it->second;
}

namespace {

// Needed when a member becomes an observer or leaves, so that no offer or request outlives the
// right to hold the controls. Slots naming someone else are kept.
void clear_member_claims(Authority& a, MemberId m) {
  if (a.pending_offer == m) a.pending_offer.reset();
  if (a.pending_request == m) a.pending_request.reset();
}

Result<Announcements, DenyReason> set_role(Authority& a, MemberId sender, MemberId m, Role r) {
  if (!a.has_role(sender, Role::Host)) return fail(DenyReason::HostOnly);
  // The session has one host for its whole life: its seat is neither handed on nor changed.
  if (r == Role::Host) return fail(DenyReason::HostSeatNotGiven);
  // Stops the host from demoting itself, which the sender check above would let through.
  if (a.has_role(m, Role::Host)) return fail(DenyReason::HostSeatFixed);
  Announcements out;
  if (r == Role::Copilot) {
    // Must run before the announcements are built, since it may move the holder. With host 1,
    // copilot 2 holding and member 3 promoted, the result is SetRole(2, Observer), SetRole(3,
    // Copilot), Give(1).
    out = demote_other_copilots(a, m);
    a.members[m] = Role::Copilot;
  } else {
    a.members[m] = Role::Observer;
    clear_member_claims(a, m);
    if (a.holder == m) a.holder = sender;
  }
  out.push_back(ControlRequest::set_role(m, r));
  out.push_back(ControlRequest::give(a.holder));
  return out;
}

}  // namespace

Result<Announcements, DenyReason> controls_request(Authority& a, MemberId sender,
                                                   const ControlRequest& request) {
  const std::optional<Role> sender_role = a.role_of(sender);
  if (a.members.empty() || !sender_role) return fail(DenyReason::NotInSession);
  switch (request.kind) {
    case ControlKind::Offer: {
      const MemberId m = request.member;
      if (sender != a.holder) return fail(DenyReason::HolderOnly);
      if (!a.is_member(m)) return fail(DenyReason::NotInSession);
      if (a.has_role(m, Role::Observer)) return fail(DenyReason::ObserverCannotHold);
      a.pending_offer = m;
      // Offering to the member who asked answers that request; a request from another member stays
      // pending.
      if (a.pending_request == m) a.pending_request.reset();
      return Announcements{};
    }
    case ControlKind::Request:
      if (sender == a.holder) return fail(DenyReason::HolderOnly);
      if (*sender_role == Role::Observer) return fail(DenyReason::ObserverCannotHold);
      // There is one slot, so a later request replaces an earlier one.
      a.pending_request = sender;
      return Announcements{};
    case ControlKind::Accept:
      // The accept must name the current holder, so it is refused if the controls have moved since
      // the offer. An empty offer equals no sender.
      if (a.pending_offer != sender || request.member != a.holder) {
        return fail(DenyReason::NoPendingOffer);
      }
      a.pending_offer.reset();
      if (*sender_role == Role::Observer) return fail(DenyReason::ObserverCannotHold);
      a.holder = sender;
      return Announcements{ControlRequest::give(sender)};
    case ControlKind::Decline:
      // Decline serves both sides: the offered member refuses the offer, or the holder refuses a
      // request.
      if (a.pending_offer == sender) {
        a.pending_offer.reset();
      } else if (sender == a.holder && a.pending_request) {
        a.pending_request.reset();
      } else {
        return fail(DenyReason::NoPendingOffer);
      }
      return Announcements{};
    case ControlKind::Take:
      if (*sender_role != Role::Host) return fail(DenyReason::HostOnly);
      a.pending_offer.reset();
      a.pending_request.reset();
      a.holder = sender;
      return Announcements{ControlRequest::give(sender)};
    case ControlKind::SetRole:
      return set_role(a, sender, request.member, request.role);
    case ControlKind::Give:
      if (*sender_role != Role::Host) return fail(DenyReason::HostOnly);
      // An unknown member enters as Copilot; one already present keeps its role.
      a.members.try_emplace(request.member, Role::Copilot);
      a.holder = request.member;
      a.pending_offer.reset();
      a.pending_request.reset();
      return Announcements{};
  }
  return fail(DenyReason::NotInSession);
}

bool may_write(const Authority& a, MemberId member, WriteKind kind) {
  const std::optional<Role> role = a.role_of(member);
  if (!role) return false;
  switch (kind) {
    case WriteKind::Resync:
      return true;
    case WriteKind::SetValueHolder:
      // Even the host is refused here while another member holds the controls.
      return member == a.holder;
    case WriteKind::SetValue:
    case WriteKind::FireEvent:
      return *role != Role::Observer;
  }
  return false;
}

MemberId host_member(const Authority& a) {
  for (const auto& [id, role] : a.members) {
    if (role == Role::Host) return id;
  }
  return 0;
}

Announcements demote_other_copilots(Authority& a, MemberId keep) {
  Announcements out;
  for (auto& [id, role] : a.members) {
    if (id == keep || role != Role::Copilot) continue;
    role = Role::Observer;
    clear_member_claims(a, id);
    // The loop never alters a Host entry, so this lookup is unaffected by demotions already made.
    if (a.holder == id) a.holder = host_member(a);
    out.push_back(ControlRequest::set_role(id, Role::Observer));
  }
  return out;
}

Role admitted_role(const Authority& a, MemberId newcomer, Role requested, Role listed) {
  if (requested != Role::Copilot || listed == Role::Observer) return Role::Observer;
  for (const auto& [id, role] : a.members) {
    // The newcomer's own entry is skipped, so a copilot saying Hello again is not blocked by
    // itself.
    if (id != newcomer && role == Role::Copilot) return Role::Observer;
  }
  return Role::Copilot;
}

Announcements admit_member(Authority& a, MemberId newcomer, Role r) {
  Announcements out;
  if (r == Role::Copilot) out = demote_other_copilots(a, newcomer);
  a.members[newcomer] = r;
  out.push_back(ControlRequest::set_role(newcomer, r));
  out.push_back(ControlRequest::give(a.holder));
  return out;
}

Announcements remove_from_authority(Authority& a, MemberId m) {
  // Erased before the holder is reassigned, so host_member cannot return the leaver. If no Host
  // remains, the holder becomes 0.
  a.members.erase(m);
  clear_member_claims(a, m);
  if (a.holder == m) a.holder = host_member(a);
  return Announcements{ControlRequest::give(a.holder)};
}

std::vector<Packet> control_packets(const Announcements& requests) {
  std::vector<Packet> out;
  out.reserve(requests.size());
  for (const ControlRequest& r : requests) out.emplace_back(r);
  return out;
}

}  // namespace tarnel::crew
