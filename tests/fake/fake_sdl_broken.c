/* An SDL stand-in that loads but offers none of SDL's entry points. */
int tarvex_not_sdl(void) { return 0; }
