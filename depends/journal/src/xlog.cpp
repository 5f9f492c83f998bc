namespace xlog { int release(){return 0;} }
