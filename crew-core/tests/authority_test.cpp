/*
 * Checks who may hold the controls and who may write, on plain Authority values with no engine
 * around them. Requests go through controls_request, which changes the state in place and returns
 * either a DenyReason or the announcements that result. Tests reach a state by setting the holder
 * and the pending fields by hand, mostly on the three members that session() seats. Admission,
 * removal and the epoch numbers built from a member id are checked after the requests.
 */
#include "crew_core/authority/authority.h"

#include <gtest/gtest.h>

#include "crew_core/authority/epoch.h"

namespace tarnel::crew {
namespace {

using CR = ControlRequest;

Authority session() {
  // Host 0, copilot 1, observer 2; the host holds the controls.
  Authority a;
  // The holder is not set here, so the tests lean on its default, member 0.
  a.members = {{0, Role::Host}, {1, Role::Copilot}, {2, Role::Observer}};
  return a;
}

TEST(crew_authority, RefusalsLeaveTheStateAsItWas) {
  struct Case {
    const char* what;
    MemberId holder;
    std::optional<MemberId> offer;
    std::optional<MemberId> request;
    MemberId sender;
    CR req;
    DenyReason reason;
  };
  // Columns are holder, pending offer, pending request, sender, request and reason. An accept must
  // name the present holder: with 1 offered the controls by holder 0, accept(2) finds no offer.
  // Give needs the host's seat, so copilot 1 is refused even while holding the controls.
  const Case cases[] = {
      {"stranger", 0, {}, {}, 9, CR::request(), DenyReason::NotInSession},
      {"offer by non-holder", 0, {}, {}, 1, CR::offer(2), DenyReason::HolderOnly},
      {"offer to non-member", 0, {}, {}, 0, CR::offer(9), DenyReason::NotInSession},
      {"offer to observer", 0, {}, {}, 0, CR::offer(2), DenyReason::ObserverCannotHold},
      {"holder requests", 1, {}, {}, 1, CR::request(), DenyReason::HolderOnly},
      {"observer requests", 0, {}, {}, 2, CR::request(), DenyReason::ObserverCannotHold},
      {"accept without offer", 0, {}, {}, 1, CR::accept(0), DenyReason::NoPendingOffer},
      {"accept naming another holder", 0, 1, {}, 1, CR::accept(2), DenyReason::NoPendingOffer},
      {"decline with nothing pending", 0, {}, {}, 1, CR::decline(), DenyReason::NoPendingOffer},
      {"take by copilot", 0, {}, {}, 1, CR::take(), DenyReason::HostOnly},
      {"set role by copilot", 0, {}, {}, 1, CR::set_role(2, Role::Copilot), DenyReason::HostOnly},
      {"set role to host", 0, {}, {}, 0, CR::set_role(2, Role::Host), DenyReason::HostSeatNotGiven},
      {"set role of the host",
       0,
       {},
       {},
       0,
       CR::set_role(0, Role::Observer),
       DenyReason::HostSeatFixed},
      {"give by copilot", 1, {}, {}, 1, CR::give(2), DenyReason::HostOnly},
  };
  for (const Case& c : cases) {
    Authority a = session();
    a.holder = c.holder;
    a.pending_offer = c.offer;
    a.pending_request = c.request;
    // The copy is taken after the case's fields are set, so the comparison covers the request
    // alone.
    const Authority before = a;
    auto r = controls_request(a, c.sender, c.req);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.reason) << c.what;
    EXPECT_EQ(a.members, before.members) << c.what;
    EXPECT_EQ(a.holder, before.holder) << c.what;
    EXPECT_EQ(a.pending_offer, before.pending_offer) << c.what;
  }
}

TEST(crew_authority, AcceptByAnObserverClearsTheOfferFirst) {
  Authority a = session();
  a.pending_offer = 2;  // offered while it was still a copilot
  auto r = controls_request(a, 2, CR::accept(0));
  ASSERT_FALSE(r.ok());
  // Unlike the refusals in the table, this one changes state: the offer is used up before the role
  // is checked, so it cannot be accepted later.
  EXPECT_EQ(r.error(), DenyReason::ObserverCannotHold);
  EXPECT_FALSE(a.pending_offer);
}

TEST(crew_authority, OfferAcceptAndTakeMoveTheHolder) {
  Authority a = session();
  a.pending_request = 1;
  ASSERT_TRUE(controls_request(a, 0, CR::offer(1)).ok());
  EXPECT_EQ(a.pending_offer, 1u);
  EXPECT_FALSE(a.pending_request);  // the offer answers the request
  auto accepted = controls_request(a, 1, CR::accept(0));
  ASSERT_TRUE(accepted.ok());
  // An accept is announced as a give to the new holder, the same form that a take produces below.
  EXPECT_EQ(*accepted, Announcements{CR::give(1)});
  EXPECT_EQ(a.holder, 1u);

  // Member 0 may ask now because it no longer holds the controls; a request from the holder is
  // refused.
  ASSERT_TRUE(controls_request(a, 0, CR::request()).ok());
  ASSERT_TRUE(controls_request(a, 1, CR::decline()).ok());  // holder declines the request
  EXPECT_FALSE(a.pending_request);

  auto taken = controls_request(a, 0, CR::take());
  ASSERT_TRUE(taken.ok());
  EXPECT_EQ(*taken, Announcements{CR::give(0)});
  EXPECT_EQ(a.holder, 0u);
}

TEST(crew_authority, ASecondCopilotDemotesTheFirstAndTakesBackTheControls) {
  Authority a = session();
  a.holder = 1;
  auto r = controls_request(a, 0, CR::set_role(2, Role::Copilot));
  ASSERT_TRUE(r.ok());
  // One copilot is seated at a time, so the old one is demoted before the new one is named. The
  // give comes last, because demoted member 1 was holding the controls.
  EXPECT_EQ(*r, (Announcements{CR::set_role(1, Role::Observer), CR::set_role(2, Role::Copilot),
                               CR::give(0)}));
  EXPECT_EQ(a.holder, 0u);
  EXPECT_EQ(a.role_of(1), Role::Observer);
}

TEST(crew_authority, GiveAddsAnUnknownMemberAsCopilotWithoutAnnouncement) {
  Authority a = session();
  auto r = controls_request(a, 0, CR::give(7));
  // An offer to a non-member is refused, but a give seats the unknown number and moves the
  // controls at once.
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(a.role_of(7), Role::Copilot);
  EXPECT_EQ(a.holder, 7u);
}

TEST(crew_authority, MayWriteFollowsRoleAndHolder) {
  Authority a = session();
  a.holder = 1;
  // A resync needs membership alone, so observer 2 passes and stranger 9 does not. SetValueHolder
  // follows the controls: host 0 fails while 1 holds them.
  EXPECT_TRUE(may_write(a, 2, WriteKind::Resync));
  EXPECT_FALSE(may_write(a, 2, WriteKind::SetValue));
  EXPECT_TRUE(may_write(a, 1, WriteKind::SetValueHolder));
  EXPECT_FALSE(may_write(a, 0, WriteKind::SetValueHolder));
  EXPECT_FALSE(may_write(a, 9, WriteKind::Resync));
}

TEST(crew_authority, AdmittedRoleIsCappedAtTheListedSeat) {
  Authority a;
  a.members = {{0, Role::Host}};
  struct Case {
    Role requested;
    Role listed;
    Role admitted;
  };
  const Case cases[] = {
      {Role::Copilot, Role::Copilot, Role::Copilot},
      // A station joined as observer cannot claim the copilot seat.
      {Role::Copilot, Role::Observer, Role::Observer},
      {Role::Observer, Role::Copilot, Role::Observer},
      {Role::Host, Role::Copilot, Role::Observer},
  };
  // Asking for Host does not fall back to the listed copilot seat; it yields Observer.
  for (const Case& c : cases) {
    EXPECT_EQ(admitted_role(a, 5, c.requested, c.listed), c.admitted);
  }
  a.members[3] = Role::Copilot;
  // With 3 as copilot the seat is taken for 5, but 3 itself keeps it when it asks again.
  EXPECT_EQ(admitted_role(a, 5, Role::Copilot, Role::Copilot), Role::Observer);
  EXPECT_EQ(admitted_role(a, 3, Role::Copilot, Role::Copilot), Role::Copilot);
}

TEST(crew_authority, RemovingTheHolderGivesTheControlsBackToTheHost) {
  Authority a = session();
  a.holder = 1;
  a.pending_request = 1;
  EXPECT_EQ(remove_from_authority(a, 1), Announcements{CR::give(0)});
  EXPECT_EQ(a.holder, 0u);
  EXPECT_FALSE(a.pending_request);
  EXPECT_FALSE(a.is_member(1));
  EXPECT_EQ(host_member(Authority{}), 0u);
}

TEST(crew_authority, EpochsOfDifferentHoldersDiffer) {
  EXPECT_EQ(make_epoch(0, 1), 1u);
  // The member id sits above the low 16 bits: 1 * 65536 + 1 = 65537.
  EXPECT_EQ(make_epoch(1, 1), 65537u);
  EXPECT_NE(make_epoch(1, 1), make_epoch(2, 1));
  EXPECT_NE(make_epoch(kMaxMemberId, 1), make_epoch(0, 1));
}

}  // namespace
}  // namespace tarnel::crew
