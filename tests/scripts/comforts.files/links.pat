#N vark;
#N nosuch;
#N msg 1;
#H connect 0 0 2 0;
#H connect 0 0 2 0;
