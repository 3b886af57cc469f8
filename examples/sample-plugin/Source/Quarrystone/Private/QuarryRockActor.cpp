// Copyright 2026 Zendrel. All Rights Reserved.

#include "QuarryRockActor.h"

#include "ProceduralMeshComponent.h"

AQuarryRockActor::AQuarryRockActor()
{
	Mesh = CreateDefaultSubobject<UProceduralMeshComponent>(TEXT("Mesh"));
	RootComponent = Mesh;
}

void AQuarryRockActor::OnConstruction(const FTransform& Transform)
{
	Super::OnConstruction(Transform);
	Carve();
}

void AQuarryRockActor::Carve()
{
	FRandomStream Stream(Seed);
	TArray<FVector> Vertices;
	TArray<int32> Triangles;
	const int32 Rings = 12;
	const int32 Segments = 16;
	for (int32 Ring = 0; Ring <= Rings; ++Ring)
	{
		const float Theta = PI * Ring / Rings;
		for (int32 Segment = 0; Segment <= Segments; ++Segment)
		{
			const float Phi = 2.0f * PI * Segment / Segments;
			const float Radius = 100.0f * (1.0f + Roughness * (Stream.FRand() - 0.5f));
			Vertices.Add(Radius * FVector(FMath::Sin(Theta) * FMath::Cos(Phi),
				FMath::Sin(Theta) * FMath::Sin(Phi), FMath::Cos(Theta)));
		}
	}
	for (int32 Ring = 0; Ring < Rings; ++Ring)
	{
		for (int32 Segment = 0; Segment < Segments; ++Segment)
		{
			const int32 A = Ring * (Segments + 1) + Segment;
			const int32 B = A + Segments + 1;
			Triangles.Append({ A, B, A + 1, A + 1, B, B + 1 });
		}
	}
	Mesh->CreateMeshSection(0, Vertices, Triangles, {}, {}, {}, {}, true);
}
