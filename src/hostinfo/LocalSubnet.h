// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "model/Ipv4Address.h"

#include <vector>

// One IPv4 address of an interface and its mask.
struct Ipv4Subnet {
    Ipv4Address address;
    Ipv4Address mask;
};

// Every IPv4 address of every interface that is up, loopback aside; empty
// when the adapter table cannot be read. Reads the table anew on every call.
std::vector<Ipv4Subnet> localSubnets();

// True when candidate lies in any of the subnets. A machine on two LANs has
// both as local.
bool isInLocalSubnets(Ipv4Address candidate, const std::vector<Ipv4Subnet>& subnets);
// The first of the subnets that holds candidate (its interface address and
// mask), or nullptr when none does.
const Ipv4Subnet* localSubnetOf(Ipv4Address candidate, const std::vector<Ipv4Subnet>& subnets);
