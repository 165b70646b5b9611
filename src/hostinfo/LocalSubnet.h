// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The subnet mask of the first IPv4 address of the first adapter that is not
// a loopback adapter, as dotted text followed by a carriage return; a null
// QString when the adapter table cannot be read or has no such address.
// Reads the table anew on every call.
QString GetLocalSubnetMask();

// True when candidate lies in the same subnet as local under the current
// adapter mask. Texts are parsed as inet_addr() does (all ones when they do
// not parse). When no mask can be had, no address counts as local.
bool IsInLocalSubnet(const QString& local, const QString& candidate);
// The same with a given mask text (null: no mask, so false).
bool IsInLocalSubnet(const QString& local, const QString& candidate, const QString& mask);

// One IPv4 address of an interface and its mask, both in network byte order.
struct Ipv4Subnet {
    uint32_t address = 0;
    uint32_t mask = 0;
};

// Every IPv4 address of every interface that is up, loopback aside; empty
// when the adapter table cannot be read. Reads the table anew on every call.
std::vector<Ipv4Subnet> GetLocalSubnets();

// True when candidate (parsed as inet_addr() does) lies in any of the subnets.
// A machine on two LANs has both as local.
bool IsInLocalSubnets(const QString& candidate, const std::vector<Ipv4Subnet>& subnets);
// The same for an address in network byte order.
bool IsInLocalSubnets(uint32_t candidate, const std::vector<Ipv4Subnet>& subnets);
