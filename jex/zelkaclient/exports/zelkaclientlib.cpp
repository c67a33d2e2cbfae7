// Anchor of libZelkaClient.so: the modules are linked in whole from their
// static libraries; this unit only gives the shared library a source of its own.
