/* Compiled as ARM code: a call into the Thumb function of calls_thumb.c. */
int thumb_inc(int);
int main(void) { return thumb_inc(41) + 1; }
