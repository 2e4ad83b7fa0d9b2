#pragma once
// The program file keeps trigger tables in two layouts: K2 (units 0..1,
// triggers 0..8) and K3 (units 0..2, triggers 0..8). Every position of either
// maps to a position of the other; positions not in the tables go to the
// last one (K2 (1, 8), K3 (2, 8)).

void K3ToK2(int nUnit, int nBeam, int* pnK2Unit, int* pnK2Beam);
void K2ToK3(int nUnit, int nBeam, int* pnK3Unit, int* pnK3Beam);
