{
    'name': 'Web probe',
    'version': '16.0.1.0.0',
    'summary': 'Routes and data files that exercise the web layer and the data loader',
    'depends': ['base'],
    'data': [
        'security/ir.model.access.csv',
        'data/probe_data.xml',
        'data/web.probe.item.csv',
        'data/probe_views.xml',
    ],
    'demo': ['demo/probe_demo.xml'],
    'license': 'LGPL-3',
}
