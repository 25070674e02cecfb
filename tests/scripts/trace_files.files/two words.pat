#H name w;
#N msg 5;
