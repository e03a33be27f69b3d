/* The initialiser makes this a full definition of g, not a tentative one. */
int g = 7;
