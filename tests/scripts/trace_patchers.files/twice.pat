#H name a;
#N vark;
#T 1 first;
#H name a;
#N vark;
#T 1 second;
#H name b;
#N msg 2;
