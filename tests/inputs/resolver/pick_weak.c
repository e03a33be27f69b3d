/* Defines pick weakly, so it gives way when a strong definition is linked. */
__attribute__((weak)) int pick(void) { return 1; }
