set(TEST_WRAP ${WEBJNI_PRELOAD_WEBSHM})
set(TEST_LIBS station_test_support)
