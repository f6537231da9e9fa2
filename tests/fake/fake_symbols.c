/* One function and one data symbol, to bind through a hand-made descriptor. */
int tarvex_test_variable = 42;
int tarvex_test_function(void) { return 7; }
