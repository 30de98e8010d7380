#include "app/Startup.h"

int main(int argc, char** argv)
{
    return qm::RunQuellometer(argc, argv);
}
