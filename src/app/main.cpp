/*
 * Hands the arguments to runKiosk and exits with its return value.
 */
#include "app/kiosk.h"

int main(int argc, char* argv[])
{
    return turnero::app::runKiosk(argc, argv);
}
