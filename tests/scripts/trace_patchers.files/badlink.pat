#H name x;
#N msg 1;
#H connect 0 3 0 0;
#H name y;
#N msg 2;
