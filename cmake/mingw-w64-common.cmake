set(CMAKE_C_COMPILER ${KESTROVA_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${KESTROVA_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${KESTROVA_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KESTROVA_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Everything linked statically, so the programs and the test driver import
# only system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
