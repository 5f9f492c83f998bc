// Defines one function that takes nothing and returns 0.
int support_placeholder(){return 0;}
