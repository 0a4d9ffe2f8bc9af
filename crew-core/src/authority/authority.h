#pragma once
// One station's copy of the session's membership: the members' roles, who
// holds the controls, and the pending offer and request. The host arbitrates;
// every station applies the same transitions to its own copy.
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "crew_core/authority/role.h"
#include "crew_core/engine/crew_error.h"
#include "crew_core/packet/packet.h"

namespace tarnel::crew {

struct Authority {
  std::map<MemberId, Role> members;  // ascending id order
  MemberId me = 0;
  MemberId holder = 0;
  std::optional<MemberId> pending_offer;    // offered to
  std::optional<MemberId> pending_request;  // asked by

  std::optional<Role> role_of(MemberId m) const;
  bool is_member(MemberId m) const { return members.contains(m); }
  bool has_role(MemberId m, Role r) const { return role_of(m) == r; }
};

using Announcements = std::vector<ControlRequest>;

// Applies `request` from `sender`: the announcements the host sends, or the
// reason for refusing. A refusal leaves the authority unchanged, except an
// Accept by an observer, which clears the offer.
Result<Announcements, DenyReason> controls_request(Authority& authority, MemberId sender,
                                                   const ControlRequest& request);

// Whether `member` may make a write request of `kind`.
bool may_write(const Authority& authority, MemberId member, WriteKind kind);

// The lowest member id whose role is Host; 0 when there is none.
MemberId host_member(const Authority& authority);

// Makes every Copilot other than `keep` an Observer; one SetRole per member.
Announcements demote_other_copilots(Authority& authority, MemberId keep);

// The role the host gives a newcomer whose Hello asks for `requested`. The
// request is capped at `listed`, the seat the session lists for the member,
// so a station joined as observer cannot claim the copilot seat; Copilot
// only while no other member is Copilot; Observer in every other case.
Role admitted_role(const Authority& authority, MemberId newcomer, Role requested, Role listed);

// The host's side of a Hello: the newcomer takes role `r`.
Announcements admit_member(Authority& authority, MemberId newcomer, Role r);

// The host's side of a member leaving: the member is gone, its offer and
// request with it, and the controls go back to the host when it held them.
// The result is the announcement Give(holder).
Announcements remove_from_authority(Authority& authority, MemberId m);

// Each request as a ControlRequest packet, order kept.
std::vector<Packet> control_packets(const Announcements& requests);

}  // namespace tarnel::crew
