#H name old;
#N vark;
#T 1 kept too;
