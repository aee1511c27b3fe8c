set(CMAKE_C_COMPILER ${KESTROVA_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KESTROVA_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${KESTROVA_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVA_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Everything linked statically, so the programs and the test driver import
# only system DLLs. What the tests run is what ships: optimised across files
# at link time, each function in a section of its own so the linker drops what
# nothing uses, stripped, and no link time in the PE header, so that any build
# of a commit gives the same bytes. No -fdata-sections: for PE targets GCC then
# puts each zero-filled variable into a .data$ section, stored in the file,
# and it let the linker drop no datum of ours.
set(CMAKE_C_FLAGS_INIT "-ffunction-sections")
set(CMAKE_CXX_FLAGS_INIT "-ffunction-sections")
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
set(KESTROVA_LINK_FLAGS "-static -static-libgcc -static-libstdc++ -s -Wl,--gc-sections -Wl,--no-insert-timestamp")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${KESTROVA_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${KESTROVA_LINK_FLAGS}")
