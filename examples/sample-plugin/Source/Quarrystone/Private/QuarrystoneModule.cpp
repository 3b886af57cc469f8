// Copyright 2026 Zendrel. All Rights Reserved.

#include "QuarrystoneModule.h"

void FQuarrystoneModule::StartupModule()
{
}

void FQuarrystoneModule::ShutdownModule()
{
}

IMPLEMENT_MODULE(FQuarrystoneModule, Quarrystone)
