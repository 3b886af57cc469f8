// Copyright 2026 Zendrel. All Rights Reserved.

#pragma once

#include "CoreMinimal.h"
#include "GameFramework/Actor.h"
#include "QuarryRockActor.generated.h"

class UProceduralMeshComponent;

/** A rock whose mesh is carved from a seeded noise field when it is placed. */
UCLASS(Blueprintable)
class QUARRYSTONE_API AQuarryRockActor : public AActor
{
	GENERATED_BODY()

public:
	AQuarryRockActor();

	/** The same seed always carves the same rock. */
	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Quarrystone")
	int32 Seed = 1;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Quarrystone", meta = (ClampMin = "0.1"))
	float Roughness = 0.6f;

	UFUNCTION(BlueprintCallable, Category = "Quarrystone")
	void Carve();

protected:
	virtual void OnConstruction(const FTransform& Transform) override;

private:
	UPROPERTY(VisibleAnywhere)
	TObjectPtr<UProceduralMeshComponent> Mesh;
};
