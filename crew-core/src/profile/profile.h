#pragma once
// A compiled aircraft profile: the station's variable table.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::crew {

// How a variable travels between stations.
enum class VarClass : std::uint8_t { Physics = 0, Controls = 1, State = 2, Bulk = 3, Event = 4 };

// The aircraft SDK whose data a profile reads.
enum class SdkKind : std::uint8_t { Pmdg777 = 0, Ifly737 = 1 };

std::string_view var_class_name(VarClass c) noexcept;

// Drive a value by knob clicks instead of writing it.
struct Step {
  std::string inc;  // simulator code of one click up
  std::string dec;  // simulator code of one click down
  std::uint32_t max_per_frame = 0;
  double click = 1.0;  // value change of one click

  friend bool operator==(const Step&, const Step&) = default;
};

struct ProfileVar {
  std::string get;                 // variable read for the value; may be empty
  std::string units = "number";    // passed with every read and write
  std::optional<std::string> set;  // how a value is written
  VarClass var_class = VarClass::State;
  double tol = 0;  // differences up to tol do not count
  std::optional<Step> step;
  std::optional<std::string> transform;
  std::optional<std::map<std::int64_t, std::string>> map;  // value-to-code table

  friend bool operator==(const ProfileVar&, const ProfileVar&) = default;
};

struct Profile {
  std::string name;
  std::string label;
  std::vector<std::string> titles;
  std::vector<ProfileVar> vars;  // index order
  std::uint32_t version = 0;
  std::optional<SdkKind> sdk;

  friend bool operator==(const Profile&, const Profile&) = default;
};

// An independent copy of a variable table.
std::vector<ProfileVar> clone_var_table(const std::vector<ProfileVar>& vars);

}  // namespace tarnel::crew
