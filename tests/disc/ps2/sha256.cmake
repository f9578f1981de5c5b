# The same checks once more on the portable code, which the processor's SHA
# instructions replace wherever they exist.
add_test(NAME disc_ps2_sha256_portable COMMAND tst_disc_ps2_sha256)
set_tests_properties(disc_ps2_sha256_portable PROPERTIES
  ENVIRONMENT "${QVRL_TEST_ENV};PS2_SHA256_PORTABLE=1" TIMEOUT 300)
