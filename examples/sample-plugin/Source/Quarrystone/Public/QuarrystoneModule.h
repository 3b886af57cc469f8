// Copyright 2026 Zendrel. All Rights Reserved.

#pragma once

#include "Modules/ModuleManager.h"

class FQuarrystoneModule : public IModuleInterface
{
public:
	virtual void StartupModule() override;
	virtual void ShutdownModule() override;
};
