// The process's entry: the main thread becomes the window thread.
#include "app/app.h"

int main(int argc, char** argv) { return windowThreadMain(argc, argv, applicationThread); }
