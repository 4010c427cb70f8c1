/* The least a program can do to answer `tollvane-calendar events` from Evolution Data Server,
 * for eds_bench.py to measure beside the tool: connect to every enabled calendar, run one
 * time-range query in each, and fetch the whole series (get_objects_for_uid) of each UID
 * that the query answered with a recurring component. Nothing is expanded or printed but
 * the counts.
 *
 *     eds_floor START END [--range-only]
 *
 * START and END are UTC times as EDS's queries take them (20240504T000000Z). With
 * --range-only no series is fetched: the time-range queries alone.
 */
#include <libecal/libecal.h>
#include <libedataserver/libedataserver.h>
#include <stdio.h>
#include <string.h>

static gboolean is_recurring(ICalComponent* component) {
    return i_cal_component_count_properties(component, I_CAL_RRULE_PROPERTY) > 0 ||
           i_cal_component_count_properties(component, I_CAL_RDATE_PROPERTY) > 0 ||
           i_cal_component_count_properties(component, I_CAL_RECURRENCEID_PROPERTY) > 0;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s START END [--range-only]\n", argv[0]);
        return 2;
    }
    const gboolean range_only = argc > 3 && strcmp(argv[3], "--range-only") == 0;
    gchar* query = g_strdup_printf("(occur-in-time-range? (make-time \"%s\") (make-time \"%s\"))",
                                   argv[1], argv[2]);
    GError* error = NULL;
    ESourceRegistry* registry = e_source_registry_new_sync(NULL, &error);
    if (registry == NULL) {
        fprintf(stderr, "registry: %s\n", error->message);
        return 1;
    }
    guint components = 0, series = 0, series_components = 0;
    GList* sources = e_source_registry_list_enabled(registry, E_SOURCE_EXTENSION_CALENDAR);
    for (GList* node = sources; node != NULL; node = node->next) {
        EClient* client = e_cal_client_connect_sync(node->data, E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                                    (guint32)-1, NULL, NULL);
        if (client == NULL) continue;
        GSList* found = NULL;
        if (e_cal_client_get_object_list_sync(E_CAL_CLIENT(client), query, &found, NULL, NULL)) {
            GHashTable* uids = g_hash_table_new(g_str_hash, g_str_equal);
            for (GSList* item = found; item != NULL; item = item->next) {
                ++components;
                if (is_recurring(item->data))
                    g_hash_table_add(uids, (gpointer)i_cal_component_get_uid(item->data));
            }
            GHashTableIter iter;
            gpointer uid;
            g_hash_table_iter_init(&iter, uids);
            while (!range_only && g_hash_table_iter_next(&iter, &uid, NULL)) {
                GSList* whole = NULL;
                if (e_cal_client_get_objects_for_uid_sync(E_CAL_CLIENT(client), uid, &whole, NULL,
                                                          NULL)) {
                    ++series;
                    series_components += g_slist_length(whole);
                    e_client_util_free_object_slist(whole);
                }
            }
            g_hash_table_destroy(uids);
            e_client_util_free_object_slist(found);
        }
        g_object_unref(client);
    }
    g_list_free_full(sources, g_object_unref);
    g_object_unref(registry);
    g_free(query);
    printf("%u components, %u series of %u components\n", components, series, series_components);
    return 0;
}
