# Unicode trimming and case mapping of the deadhead codes (ICU, root locale).
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(tarnel_api PRIVATE ICU::uc)
