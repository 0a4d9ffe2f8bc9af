#pragma once
// The tracker's thresholds in one place: how long a condition must hold (in
// seconds of flight clock), and the speeds, rates, heights and distances at
// which the phase machine, the checks and the tracker step decide.

namespace tarnel::thresholds {

// Ground movement (knots of ground speed).
inline constexpr double kMovingKt = 1.0;  // above: leaving the stand
inline constexpr double kAtRestKt = 1.0;  // below: standing still
inline constexpr double kTaxiKt = 3.0;    // above: taxiing after a pushback
inline constexpr double kTakeoffRollKt =
    40.0;  // above: takeoff roll; a roll this fast can be rejected
inline constexpr double kRejectedStopKt = 30.0;  // below, after a takeoff roll: rejected
inline constexpr double kRejectedTaxiKt = 10.0;  // below: back to taxiing after a rejected takeoff
inline constexpr double kGroundRollMaxKt = 250.0;  // above, on the ground: no real takeoff roll
inline constexpr double kVacatedKt = 30.0;         // below, after landing: the roll is over

// Holds on the ground (seconds).
inline constexpr double kOutHoldS = 2.0;
inline constexpr double kBoardingHoldS = 3.0;
inline constexpr double kBoardedHoldS = 3.0;
inline constexpr double kPushbackDoneHoldS = 5.0;
inline constexpr double kTaxiHoldS = 3.0;
inline constexpr double kTakeoffRollHoldS = 1.0;
inline constexpr double kVacatedHoldS = 3.0;
inline constexpr double kDeboardingHoldS = 3.0;
// On block: parked with the brake set, with engines fitted / with none (a
// glider, a model without engines), or without the brake and transponder off.
inline constexpr double kInHoldBrakeS = 1.0;
inline constexpr double kInHoldBrakeNoEnginesS = 10.0;
inline constexpr double kInHoldNoBrakeS = 20.0;

// Liftoff: airborne for longer than this after the takeoff roll.
inline constexpr double kAirborneHoldS = 3.0;

// Climb, cruise and descent.
inline constexpr double kLevelFpm = 300.0;       // |smoothed rate| below: level
inline constexpr double kCruiseBandFt = 1500.0;  // within this of the highest altitude
inline constexpr double kCruiseMinAglFt = 1000.0;
inline constexpr double kCruiseHoldS = 60.0;
inline constexpr double kBelowTargetFt = 1200.0;  // further below the target: a level-off
inline constexpr double kBelowTargetCruiseHoldS = 600.0;
inline constexpr double kDescendingFpm = -500.0;  // below: descending
inline constexpr double kClimbToDescentHoldS = 30.0;
inline constexpr double kStepClimbFt = 900.0;  // above the cruise level: a step climb
inline constexpr double kStepClimbHoldS = 60.0;
inline constexpr double kTopOfDescentFt = 1000.0;  // below the cruise level: descending
inline constexpr double kTopOfDescentHoldS = 20.0;

// Approach: near the arrival and descending, or low with the gear down.
inline constexpr double kApproachBelowFt = 10000.0;
inline constexpr double kApproachSinkFpm = -200.0;
inline constexpr double kApproachNearNm = 40.0;
inline constexpr double kApproachConfiguredAglFt = 5000.0;
inline constexpr double kApproachConfiguredMaxFpm = 100.0;
inline constexpr double kApproachAfterOffS = 120.0;
inline constexpr double kApproachHoldS = 5.0;
inline constexpr double kArrivalDistanceShownNm = 1000.0;  // nearer: the approach event names it

// Go-around: climbing away from the lowest point of the approach.
inline constexpr double kGoAroundClimbFpm = 500.0;
inline constexpr double kGoAroundRiseFt = 300.0;
inline constexpr double kGoAroundHoldS = 5.0;
// Back to climb: climbing high above the ground after a go-around.
inline constexpr double kGoAroundToClimbFpm = 300.0;
inline constexpr double kGoAroundToClimbAglFt = 5000.0;
inline constexpr double kGoAroundToClimbHoldS = 30.0;
// A go-around may turn into a new approach this long after it began.
inline constexpr double kGoAroundSettleS = 30.0;

// Touchdown and landing.
inline constexpr double kTouchdownAirportNm = 10.0;  // nearer: landed at that airport
// The planned arrival (then the alternate) counts as the airport landed at when
// it is at most this much farther from the touchdown than the nearest airport.
// An airport's reference point lies near the middle of its runways, so the
// touchdown zone of a 3-4 km runway is up to about a mile from it, more at a
// field with parallel runways spread apart; fields that share runways
// (ZBBB/ZBXJ, WSSS/WSAC 1 nm) and a touchdown at the end of the planned
// field's runway nearer a neighbour stay within this. A separate neighbour
// landed at (LFPB 5 nm from LFPG, KJFK 9 nm from KLGA) is farther than this
// beyond the touchdown's distance to it, and is the landing airport.
inline constexpr double kPlannedAirportMarginNm = 1.5;
inline constexpr double kTouchdownGWindowS = 2.0;  // the peak G is taken over this window
inline constexpr double kTouchdownGWindowSlackS = 0.000000001;
inline constexpr double kBounceWindowS = 10.0;        // airborne again within: a bounce
inline constexpr double kTouchAndGoAirborneS = 10.0;  // airborne for longer: a touch-and-go
inline constexpr double kTouchAndGoAglFt = 150.0;     // or higher than this
inline constexpr double kHardLandingFpm = 600.0;
inline constexpr double kHardLandingG = 2.0;
inline constexpr double kTailstrikePitchDeg = 11.0;
inline constexpr double kLastIntervalMinSinkFps = 0.1;  // slower: touchdown at the sample

// System checks and limits.
inline constexpr double kFlapsChangedBy = 0.02;      // handle away from the last setting
inline constexpr double kFlapsSettledWithin = 0.01;  // handle still between two samples
inline constexpr double kFlapsHoldS = 2.0;
inline constexpr double kAirborneRefuelKg = 50.0;
inline constexpr double kOverspeedHoldS = 2.0;
inline constexpr double kStallHoldS = 1.0;
inline constexpr double kLowAltitudeFt = 10000.0;
inline constexpr double kLowAltitudeMaxIasKt = 260.0;
inline constexpr double kLowSpeedHoldS = 10.0;
inline constexpr double kLowLightsHoldS = 30.0;

// The tracker step: samples, jumps and repositions.
inline constexpr double kAtAirportNm = 3.0;     // within: on the ground at that airport
inline constexpr double kBackwardsMinKt = 0.3;  // slower: no track to compare
inline constexpr double kBackwardsMinMoveM = 0.2;
inline constexpr double kBackwardsOffHeadingDeg = 120.0;
inline constexpr double kSameRunClockSlackS = 0.05;  // stored and new clocks agree within
inline constexpr double kPausedMoveNm = 1.0;         // moved further while paused: repositioned
inline constexpr double kMaxSampleGapS = 5.0;  // the flight clock advances at most this per sample
inline constexpr double kJumpMinNm = 0.5;
inline constexpr double kJumpMinKt = 30.0;       // a jump is faster than the ground speed,
inline constexpr double kJumpSpeedFactor = 1.5;  // at least this, times this factor
inline constexpr double kSimRateSlack = 0.05;    // further from 1: the rate was changed
inline constexpr double kVsSmoothingS = 8.0;     // time constant of the smoothed vertical speed

}  // namespace tarnel::thresholds
