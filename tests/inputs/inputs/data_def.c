/* The initializer makes this a full definition, not a tentative one. */
int common_name2 = 7;
