# SPDX-License-Identifier: MIT
# harnox_add_valgrind_test(NAME TARGET LEAK_KINDS): runs the test program TARGET as a whole under
# valgrind's memcheck, labelled valgrind, which the memcheck test preset runs and the others
# leave out. Any invalid access, or a leak of LEAK_KINDS (as valgrind's --errors-for-leak-kinds
# takes them), fails the test. valgrind cannot run a program built with AddressSanitizer, so
# the sanitizer build has none of these.
find_program(VALGRIND valgrind)

function(harnox_add_valgrind_test name target leak_kinds)
  if(NOT VALGRIND OR HARNOX_SANITIZE)
    return()
  endif()
  add_test(NAME ${name}
           COMMAND ${VALGRIND} --error-exitcode=99 --leak-check=full
                   --errors-for-leak-kinds=${leak_kinds} --num-callers=40 $<TARGET_FILE:${target}>)
  set_tests_properties(${name} PROPERTIES LABELS valgrind TIMEOUT 900)
endfunction()
