#include "Editor/FocusTrap.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

namespace vorlen::v5
{
namespace
{
// Everything below parent that takes the keyboard focus, in the order Tab visits it: explicit focus order first,
// then always-on-top, then top to bottom and left to right, level by level. Unlike JUCE's own traversal it also
// enters nested focus containers (the help's tab bar), so that one Tab order spans the whole overlay.
void collectFocusOrder(juce::Component& parent, std::vector<juce::Component*>& order)
{
    std::vector<juce::Component*> children;
    for (auto* child : parent.getChildren())
        if (child->isVisible() && child->isEnabled())
            children.push_back(child);

    const auto rank = [](const juce::Component* c)
    {
        const int explicitOrder = c->getExplicitFocusOrder();
        return std::make_tuple(explicitOrder > 0 ? explicitOrder : std::numeric_limits<int>::max(),
                               c->isAlwaysOnTop() ? 0 : 1, c->getY(), c->getX());
    };
    std::stable_sort(children.begin(), children.end(),
                     [&rank](const juce::Component* a, const juce::Component* b) { return rank(a) < rank(b); });

    for (auto* child : children)
    {
        if (child->getWantsKeyboardFocus())
            order.push_back(child);
        collectFocusOrder(*child, order);
    }
}
} // namespace

bool moveFocusWithin(juce::Component& container, bool forwards)
{
    std::vector<juce::Component*> order;
    collectFocusOrder(container, order);
    if (order.empty())
        return false;

    const auto size = static_cast<std::ptrdiff_t>(order.size());
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The focus may sit inside a control of the order (the editor of a label): then that control counts.
    auto current = std::find(order.begin(), order.end(), focused);
    if (current == order.end() && focused != nullptr)
        for (auto candidate = order.begin(); candidate != order.end(); ++candidate)
            if ((*candidate)->isParentOf(focused))
                current = candidate;

    std::ptrdiff_t next = forwards ? 0 : size - 1;
    if (current != order.end())
        next = ((current - order.begin()) + (forwards ? 1 : size - 1)) % size;
    order[static_cast<std::size_t>(next)]->grabKeyboardFocus();
    return true;
}
} // namespace vorlen::v5
