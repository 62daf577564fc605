"""A store of the agent's store lists as the customer's page reads it."""
from geopy.distance import geodesic

# the store's texts, first in its entry; each store list reads them by its own rule
STORE_TEXTS = ('storecode', 'storename', 'address', 'phone', 'starttime', 'endtime')


def store_entry(store, texts, is_time_in_range, form):
    """The entry of the agent's ``store``: its ``texts``, whether it takes orders now (only within business
    hours, ``is_time_in_range``), its position and its distance in km from the user's (``user_lat``,
    ``user_lng`` of the ``form``), to 2 places."""
    return {
        **texts,
        'boolOpenTime': is_time_in_range() and store['bookingMerge']['boolOpenTime'],
        'lat': store['lat'],
        'lng': store['lng'],
        'distance': round(geodesic((float(store['lat']), float(store['lng'])),
                                   (float(form['user_lat']), float(form['user_lng']))).km, 2),
    }
