#include "ratebook/ui/app.h"

int main(int argc, char** argv) { return lh::ratebook::ui::runRatebook(argc, argv); }
