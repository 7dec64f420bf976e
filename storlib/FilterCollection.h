// Selecting nodes of the configuration tree: every node below a root in breadth-first order, narrowed by
// class name or by a predicate, optionally sorted, read by index.
#pragma once

#include <vector>

class RaidObject;

// A predicate over tree nodes; a FilterCollection that is given one owns it.
class RaidFilter {
public:
    virtual ~RaidFilter() = default;
    virtual bool filter(RaidObject* node) = 0;
};

using RaidObjectLess = bool (*)(RaidObject* a, RaidObject* b);

class FilterCollection {
public:
    explicit FilterCollection(RaidObject* root);
    FilterCollection(const FilterCollection& other);
    FilterCollection& operator=(const FilterCollection& other);

    virtual ~FilterCollection();
    // Keeps the instances of className; with sortResult, orders them by the class's natural key.
    virtual FilterCollection& apply(const char* className, bool sortResult);
    // Keeps the nodes the filter accepts, then deletes the filter.
    virtual FilterCollection& apply(RaidFilter* filter);
    virtual void sort(RaidObjectLess less);
    // The result set becomes the root and all its descendants, breadth first.
    virtual FilterCollection& resetFilters();

    int size() const;
    // Null when i is outside the result set.
    RaidObject* elementAt(int i) const;
    void repackResultSet();

private:
    RaidObject* root;
    std::vector<RaidObject*> resultSet;  // removed entries are null until repacked
    std::vector<RaidObject*> scratch;
};
