#include "QuarrystoneModule.h"

void FQuarrystoneModule::StartupModule()
{
}

void FQuarrystoneModule::ShutdownModule()
{
}

IMPLEMENT_MODULE(FQuarrystoneModule, Quarrystone)
